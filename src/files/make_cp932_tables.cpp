// make_cp932_tables: prints the CP932 tables that cp932.cpp compiles in, read from the
// system's converter (ICU, through Qt) at build time. With them the program decodes and
// encodes CP932 without opening the converter, which costs about a megabyte of memory
// at start. tests/files checks the tables against the converter, code by code.
//
//   make_cp932_tables > cp932_tables.inc
#include "cp932.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::uint16_t kNone = 0xFFFF; // no code, or no character

// The converter's code for `character` when that code reads back as the character (a
// one-byte code is below 0x100), else kNone. Fresh converters: their error flag sticks.
std::uint16_t RoundTripCode(char16_t character) {
    const QChar unit(character);
    if (unit.isSurrogate())
        return kNone; // CP932 has no character beyond the Basic Multilingual Plane
    QStringEncoder encoder(Module1::kCp932Name, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(QStringView(&character, 1));
    if (encoder.hasError() || bytes.isEmpty() || bytes.size() > 2)
        return kNone;
    QStringDecoder decoder(Module1::kCp932Name, QStringConverter::Flag::Stateless);
    const QString back = decoder.decode(bytes);
    if (decoder.hasError() || back.size() != 1 || back[0] != unit)
        return kNone;
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    return bytes.size() == 1 ? byte(0) : static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
}

// The one character that the converter reads from `code` (one or two bytes), else kNone.
char16_t DecodeOneCode(const QByteArray& code) {
    QStringDecoder decoder(Module1::kCp932Name, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(code);
    if (decoder.hasError() || text.size() != 1 || text[0].isSurrogate())
        return kNone;
    return text[0].unicode();
}

// One row of 256 values in braces, followed by `after`.
void PrintRow(const std::array<std::uint16_t, 256>& values, const char* after) {
    std::printf("    {");
    for (size_t i = 0; i < values.size(); ++i)
        std::printf("%s0x%04X", i % 16 == 0 ? (i == 0 ? "" : ",\n     ") : ", ", values[i]);
    std::printf("}%s\n", after);
}

// Rows of 256 values, and for each of 256 keys the row that holds its values.
struct Rows {
    std::array<std::uint8_t, 256> rowOf{}; // kNoRow: no row
    std::vector<std::array<std::uint16_t, 256>> rows;
};
constexpr std::uint8_t kNoRow = 0xFF;

// `index` and `values` are the declarations up to the name, each after its comment.
void PrintRows(const Rows& table, const char* index, const char* values) {
    std::printf("%s[256] = {", index);
    for (size_t key = 0; key < table.rowOf.size(); ++key)
        std::printf("%s%u", key == 0 ? "" : ", ", table.rowOf[key]);
    std::printf("};\n\n%s[%zu][256] = {\n", values, table.rows.size());
    for (const auto& row : table.rows)
        PrintRow(row, ",");
    std::printf("};\n\n");
}

void PrintDecoding() {
    std::array<std::uint16_t, 256> single{};
    Rows doubles;
    for (int lead = 0; lead < 256; ++lead) {
        const char leadByte = static_cast<char>(lead);
        const auto key = static_cast<size_t>(lead);
        doubles.rowOf[key] = kNoRow;
        single[key] = kNone;
        if (!Module1::IsCp932LeadByte(static_cast<unsigned char>(lead))) {
            single[key] = DecodeOneCode(QByteArray(1, leadByte));
            continue;
        }
        doubles.rowOf[key] = static_cast<std::uint8_t>(doubles.rows.size());
        auto& row = doubles.rows.emplace_back();
        for (int trail = 0; trail < 256; ++trail)
            row[static_cast<size_t>(trail)] =
                DecodeOneCode(QByteArray(1, leadByte) + static_cast<char>(trail));
    }
    std::printf("// The character of each one-byte code (a lead byte has none).\n"
                "constexpr char16_t kSingleCodes[256] =\n");
    PrintRow(single, ";");
    std::printf("\n");
    PrintRows(doubles,
              "// The row of kDoubleCodes for each lead byte; 0xFF for none.\n"
              "constexpr std::uint8_t kLeadRow",
              "// The character of each two-byte code: its lead byte's row, its trail byte's "
              "place.\nconstexpr char16_t kDoubleCodes");
}

void PrintEncoding() {
    Rows units;
    for (int high = 0; high < 256; ++high) {
        std::array<std::uint16_t, 256> block{};
        bool any = false;
        for (int low = 0; low < 256; ++low) {
            block[static_cast<size_t>(low)] = RoundTripCode(static_cast<char16_t>(high << 8 | low));
            any = any || block[static_cast<size_t>(low)] != kNone;
        }
        units.rowOf[static_cast<size_t>(high)] =
            any ? static_cast<std::uint8_t>(units.rows.size()) : kNoRow;
        if (any)
            units.rows.push_back(block);
    }
    PrintRows(units,
              "// For each block of 256 UTF-16 units (by the high byte), its row of kUnitCodes; "
              "0xFF\n// where no unit of the block has a code.\nconstexpr std::uint8_t kUnitBlock",
              "// The round-trip code of each unit (below 0x100: one byte); 0xFFFF for none.\n"
              "constexpr std::uint16_t kUnitCodes");
}

} // namespace

int main() {
    std::printf(
        "// Made at build time by make_cp932_tables from the system's CP932 converter.\n\n");
    PrintDecoding();
    PrintEncoding();
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
