#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testing_support {

// Writes `bytes` to `path`, replacing it; fails the calling test on error.
void WriteBytes(const QString& path, const QByteArray& bytes);

// The bytes of the file at `path` (empty when it cannot be read).
QByteArray ReadBytes(const QString& path);

} // namespace testing_support
