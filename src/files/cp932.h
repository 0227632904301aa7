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
// Tables made from the converter at build time answer, so the converter is not opened.
[[nodiscard]] std::optional<QByteArray> EncodeCp932Exactly(QStringView text);

// The text that the system's converter reads from CP932 `bytes`, decoded code by code
// from tables made from the converter at build time; nothing when a code does not read
// as exactly one character (invalid or cut bytes), where the converter's own handling
// must decide.
[[nodiscard]] std::optional<QString> DecodeCp932Exactly(QByteArrayView bytes);

// True for the bytes that begin a two-byte CP932 code.
[[nodiscard]] constexpr bool IsCp932LeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

} // namespace Module1
