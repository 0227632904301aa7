// The Qt Core and standard headers that the libraries on Qt Core alone use most, compiled
// once into a precompiled header that each of them reuses (src/CMakeLists.txt).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
