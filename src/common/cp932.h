#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <optional>

namespace Module1 {

// The system converter's name for CP932 (Windows-31J). QStringConverter::encodingForName
// does not know it, yet QStringDecoder and QStringEncoder take it (through ICU).
inline constexpr char kCp932Name[] = "windows-31j";

// The CP932 (Windows-31J) bytes of `text`, chosen as the system's converter chooses
// them, when every character has a code that reads back as that same character;
// nothing when a character has none (or only a code that reads back as another one).
std::optional<QByteArray> EncodeCp932Exactly(QStringView text);

// True when every byte is printable ASCII, a tab or a line break: codes that CP932 and
// UTF-8 read as the same characters, one byte each.
bool IsPlainAsciiText(QByteArrayView bytes);

} // namespace Module1
