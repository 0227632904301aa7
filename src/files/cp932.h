#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace Module1 {

// The system converter's name for CP932 (Windows-31J). QStringConverter::encodingForName
// does not know it, yet QStringDecoder and QStringEncoder take it (through ICU).
inline constexpr char kCp932Name[] = "windows-31j";

// The CP932 (Windows-31J) bytes of `text`, chosen as the system's converter chooses
// them, when every character has a code that reads back as that same character;
// nothing when a character has none (or only a code that reads back as another one).
[[nodiscard]] std::optional<QByteArray> EncodeCp932Exactly(QStringView text);

// The text that the system's converter reads from CP932 `bytes`, decoded code by code
// with each distinct code looked up once; nothing when a code does not read as exactly
// one character (invalid or cut bytes), where the converter's own handling must decide.
[[nodiscard]] std::optional<QString> DecodeCp932Exactly(QByteArrayView bytes);

// True for the bytes that begin a two-byte CP932 code.
[[nodiscard]] bool IsCp932LeadByte(unsigned char byte);

} // namespace Module1
