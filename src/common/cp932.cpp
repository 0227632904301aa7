#include "common/cp932.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Module1 {
namespace {

// Lead bytes never reach 0xFF, so no CP932 code takes these two values.
constexpr std::uint16_t kNotLookedUp = 0xFFFE;
constexpr std::uint16_t kNoCode = 0xFFFF;

std::uint16_t CodeOf(const QByteArray& bytes) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() == 1)
        return byte(0);
    if (bytes.size() == 2)
        return static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
    return kNoCode;
}

// The converter's code for `character` when that code reads back as the character
// (a one-byte code is below 0x100), else kNoCode. Fresh converters: their error flag sticks.
std::uint16_t RoundTripCode(char16_t character) {
    const QChar unit(character);
    if (unit.isSurrogate())
        return kNoCode; // CP932 has no character beyond the Basic Multilingual Plane
    QStringEncoder encoder(kCp932Name, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(QStringView(&character, 1));
    if (encoder.hasError())
        return kNoCode;
    QStringDecoder decoder(kCp932Name, QStringConverter::Flag::Stateless);
    const QString back = decoder.decode(bytes);
    if (decoder.hasError() || back.size() != 1 || back[0] != unit)
        return kNoCode;
    return CodeOf(bytes);
}

// Printable ASCII and line breaks keep their codes. (Some other control characters do
// not: the converter swaps U+001A, U+001C and U+007F.)
bool IsPlainAscii(char16_t character) {
    return (character >= 0x20 && character < 0x7F) || character == u'\t' || character == u'\n' ||
           character == u'\r';
}

} // namespace

std::optional<QByteArray> EncodeCp932Exactly(QStringView text) {
    // Each distinct character is looked up once per text. The bytes go straight into a
    // buffer sized for the worst case (two bytes a character), cut to size at the end.
    std::vector<std::uint16_t> codes;
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar unit : text) {
        const char16_t character = unit.unicode();
        if (IsPlainAscii(character)) {
            *out++ = static_cast<char>(character);
            continue;
        }
        if (codes.empty())
            codes.assign(0x10000, kNotLookedUp);
        std::uint16_t& code = codes[character];
        if (code == kNotLookedUp)
            code = RoundTripCode(character);
        if (code == kNoCode)
            return std::nullopt;
        if (code >= 0x100)
            *out++ = static_cast<char>(code >> 8);
        *out++ = static_cast<char>(code & 0xFF);
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

bool IsPlainAsciiText(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) {
        return IsPlainAscii(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    });
}

} // namespace Module1
