#include "cp932.h"

#include "posix.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <cstdint>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Module1 {
namespace {

// Lead bytes never reach 0xFF, so no CP932 code takes these two values.
constexpr std::uint16_t kNotLookedUp = 0xFFFE;
constexpr std::uint16_t kNoCode = 0xFFFF;

// What each of the 0x10000 UTF-16 units or two-byte codes has been looked up as, `unset`
// until then. Kept in blocks of 256 values, each made when a value in it is first asked
// for: a text with a few distinct characters costs a block or two, not 128 KiB made and
// set for every text. The blocks never move, so a value stays where it is.
class LookupTable {
public:
    explicit LookupTable(std::uint16_t unset) : unset_(unset) {}

    [[nodiscard]] std::uint16_t& operator[](std::uint16_t key) {
        std::uint16_t& block = blockNumbers_[key >> 8];
        if (block == 0) {
            blocks_.emplace_back().fill(unset_);
            block = static_cast<std::uint16_t>(blocks_.size());
        }
        return blocks_[block - 1][key & 0xFF];
    }

private:
    using Block = std::array<std::uint16_t, 0x100>;
    std::uint16_t unset_;
    std::array<std::uint16_t, 0x100> blockNumbers_{}; // a block's place in blocks_ + 1; 0: none
    std::deque<Block> blocks_;
};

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

// Copies the run of printable ASCII, tabs and line breaks at `from` into `out`, a byte a
// character, and returns the end of what it wrote; `from` ends at the first other
// character. Big texts are mostly such runs, so where the processor has SSE2 (every
// x86-64) eight characters are checked and narrowed at once.
char* CopyPlainAscii(const char16_t*& from, const char16_t* end, char* out) {
#if defined(__SSE2__)
    const __m128i belowSpace = _mm_set1_epi16(0x1F);
    const __m128i deleteCode = _mm_set1_epi16(0x7F);
    constexpr qsizetype kUnits = sizeof(__m128i) / sizeof(char16_t);
    while (end - from >= kUnits) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        // Signed compares: a unit from 0x8000 up counts as negative, so as not printable.
        const __m128i printable =
            _mm_and_si128(_mm_cmpgt_epi16(units, belowSpace), _mm_cmplt_epi16(units, deleteCode));
        if (_mm_movemask_epi8(printable) != 0xFFFF)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
        from += kUnits;
        out += kUnits;
    }
#endif
    while (from != end && IsPlainAscii(*from))
        *out++ = static_cast<char>(*from++);
    return out;
}

// U+FFFE and U+FFFF are noncharacters: no CP932 code reads as either.
constexpr char16_t kUnknownCharacter = 0xFFFE;
constexpr char16_t kNoCharacter = 0xFFFF;

// The one character that the converter reads from one code, else kNoCharacter.
char16_t DecodeOneCode(QByteArrayView code) {
    QStringDecoder decoder(kCp932Name, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(code);
    if (decoder.hasError() || text.size() != 1 || text[0].isSurrogate())
        return kNoCharacter;
    return text[0].unicode();
}

} // namespace

bool IsCp932LeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::optional<QByteArray> EncodeCp932Exactly(QStringView text) {
    // Each distinct character is looked up once per text. The bytes go straight into a
    // buffer sized for the worst case (two bytes a character), cut to size at the end.
    LookupTable codes(kNotLookedUp);
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char* out = bytes.data();
    const char16_t* next = text.utf16();
    const char16_t* const end = next + text.size();
    for (;;) {
        out = CopyPlainAscii(next, end, out);
        if (next == end)
            break;
        const char16_t character = *next++;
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

std::optional<QString> DecodeCp932Exactly(QByteArrayView bytes) {
    // Each distinct code is decoded once per text; a code the converter does not read as
    // exactly one character (an invalid or cut sequence) leaves the text to the converter.
    LookupTable characters(kUnknownCharacter);
    QString text(bytes.size(), Qt::Uninitialized);
    PrepareForWriting(text.data(), text.size() * qsizetype{sizeof(QChar)});
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (IsPlainAscii(lead)) {
            *out++ = QChar(char16_t{lead});
            ++i;
            continue;
        }
        const qsizetype length = IsCp932LeadByte(lead) ? 2 : 1;
        if (i + length > bytes.size())
            return std::nullopt;
        const std::uint16_t code =
            length == 1
                ? lead
                : static_cast<std::uint16_t>(lead << 8 | static_cast<unsigned char>(bytes[i + 1]));
        std::uint16_t& character = characters[code];
        if (character == kUnknownCharacter)
            character = DecodeOneCode(bytes.sliced(i, length));
        if (character == kNoCharacter)
            return std::nullopt;
        *out++ = QChar(character);
        i += length;
    }
    text.truncate(out - text.constData());
    return text;
}

} // namespace Module1
