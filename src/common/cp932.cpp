#include "common/cp932.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <cstdint>
#include <memory>

namespace Module1 {
namespace {

constexpr const char* kCp932 = "windows-31j";
constexpr std::uint16_t kNoCode = 0xFFFF; // no CP932 code is 0xFFFF

bool IsLeadByte(unsigned byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsTrailByte(unsigned byte) {
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

// For each UTF-16 code unit, its one- or two-byte CP932 code (a value below 0x100 is
// one byte), or kNoCode. Only codes that the converter itself chooses for the character
// and that decode back to it are taken, so encoding with the table gives the
// converter's bytes, and those bytes read back as the text.
class Cp932Table {
public:
    Cp932Table() {
        codes_.fill(kNoCode);
        std::array<std::uint16_t, 0x10000> decodesTo{}; // code -> character (+1; 0 none)
        const auto learn = [&](std::uint16_t code, QByteArrayView bytes) {
            QStringDecoder decoder(kCp932, QStringConverter::Flag::Stateless); // fresh error flag
            const QString text = decoder.decode(bytes);
            if (!decoder.hasError() && text.size() == 1)
                decodesTo[code] = static_cast<std::uint16_t>(text[0].unicode() + 1);
        };
        for (unsigned byte = 0; byte < 0x100; ++byte) {
            if (IsLeadByte(byte))
                continue;
            const char one = static_cast<char>(byte);
            learn(static_cast<std::uint16_t>(byte), QByteArrayView(&one, 1));
        }
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            for (unsigned trail = 0x40; IsLeadByte(lead) && trail <= 0xFC; ++trail) {
                if (!IsTrailByte(trail))
                    continue;
                const char two[] = {static_cast<char>(lead), static_cast<char>(trail)};
                learn(static_cast<std::uint16_t>(lead << 8 | trail), QByteArrayView(two, 2));
            }
        }
        QStringEncoder encoder(kCp932, QStringConverter::Flag::Stateless);
        for (std::size_t code = 0; code < decodesTo.size(); ++code) {
            if (decodesTo[code] == 0)
                continue;
            const char16_t character = static_cast<char16_t>(decodesTo[code] - 1);
            if (codes_[character] != kNoCode)
                continue;
            const QByteArray chosen = encoder.encode(QStringView(&character, 1));
            const std::uint16_t chosenCode = CodeOf(chosen);
            if (chosenCode != kNoCode && decodesTo[chosenCode] == decodesTo[code])
                codes_[character] = chosenCode;
        }
    }

    std::uint16_t CodeFor(char16_t character) const { return codes_[character]; }

private:
    static std::uint16_t CodeOf(const QByteArray& bytes) {
        const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
        if (bytes.size() == 1)
            return byte(0);
        if (bytes.size() == 2)
            return static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
        return kNoCode;
    }

    std::array<std::uint16_t, 0x10000> codes_;
};

} // namespace

std::optional<QByteArray> EncodeCp932Exactly(QStringView text) {
    // Built once, on the first save; it never changes afterwards.
    static const auto table = std::make_unique<const Cp932Table>();
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar character : text) {
        const std::uint16_t code = table->CodeFor(character.unicode());
        if (code == kNoCode)
            return std::nullopt; // includes surrogates: CP932 has no character beyond the BMP
        if (code >= 0x100)
            bytes.append(static_cast<char>(code >> 8));
        bytes.append(static_cast<char>(code & 0xFF));
    }
    return bytes;
}

} // namespace Module1
