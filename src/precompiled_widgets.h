// The Qt headers that the libraries on Qt Widgets use most, compiled once into a
// precompiled header that each of them reuses (src/CMakeLists.txt).
#pragma once

#include "precompiled_core.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QWidget>
#include <QWindow>
