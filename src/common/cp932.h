#pragma once

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace Module1 {

// The CP932 (Windows-31J) bytes of `text`, chosen as the system's converter chooses
// them, when every character has a code that reads back as that same character;
// nothing when a character has none (or only a code that reads back as another one).
std::optional<QByteArray> EncodeCp932Exactly(QStringView text);

} // namespace Module1
