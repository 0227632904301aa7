#include "cp932.h"

#include "posix.h"

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Module1 {
namespace {

// The tables of the system's converter, made at build time (make_cp932_tables.cpp).
#include "cp932_tables.inc"

constexpr std::uint16_t kNoCode = 0xFFFF;
constexpr char16_t kNoCharacter = 0xFFFF; // a noncharacter: no CP932 code reads as it
constexpr std::uint8_t kNoRow = 0xFF;

// The code that `unit` has and that reads back as it (below 0x100: one byte), else kNoCode.
std::uint16_t CodeOf(char16_t unit) {
    const std::uint8_t block = kUnitBlock[unit >> 8];
    return block == kNoRow ? kNoCode : kUnitCodes[block][unit & 0xFF];
}

// The one character that the converter reads from the two-byte code, else kNoCharacter.
char16_t CharacterOf(unsigned char lead, unsigned char trail) {
    const std::uint8_t row = kLeadRow[lead];
    return row == kNoRow ? kNoCharacter : kDoubleCodes[row][trail];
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

} // namespace

std::optional<QByteArray> EncodeCp932Exactly(QStringView text) {
    // The bytes go straight into a buffer sized for the worst case (two bytes a
    // character), cut to size at the end.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char* out = bytes.data();
    const char16_t* next = text.utf16();
    const char16_t* const end = next + text.size();
    for (;;) {
        out = CopyPlainAscii(next, end, out);
        if (next == end)
            break;
        const std::uint16_t code = CodeOf(*next++);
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
    // A code the converter does not read as exactly one character (an invalid or cut
    // sequence) leaves the text to the converter.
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
        char16_t character = kSingleCodes[lead];
        if (IsCp932LeadByte(lead)) {
            if (i + 2 > bytes.size())
                return std::nullopt;
            character = CharacterOf(lead, static_cast<unsigned char>(bytes[i + 1]));
            ++i;
        }
        ++i;
        if (character == kNoCharacter)
            return std::nullopt;
        *out++ = QChar(character);
    }
    text.truncate(out - text.constData());
    return text;
}

} // namespace Module1
