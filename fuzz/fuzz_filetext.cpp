// Slot-file bytes: decoding never crashes, and no text is lost on the way back to a file.
//
// The input is read as a slot file's bytes. Then:
//  - whatever the bytes decode to, storing that text again in any encoding gives bytes
//    that read back as exactly the same text;
//  - a text stored in CP932 or UTF-8 reads back in that encoding, and bytes that hold
//    a text in only one way (UTF-8 with or without a byte-order mark) come back byte
//    for byte when stored again in the encoding they were read in.
// The input is also taken as UTF-16 text, as a user could type it, and stored.
#include "wholefile.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using Module1::FileEncoding;

namespace {

void Fail(const char* what, const QString& text) {
    std::fprintf(stderr, "property violated: %s; text (UTF-16):", what);
    for (const QChar c : text)
        std::fprintf(stderr, " %04X", c.unicode());
    std::fprintf(stderr, "\n");
    std::abort();
}

constexpr FileEncoding kEncodings[] = {FileEncoding::Cp932, FileEncoding::Utf8,
                                       FileEncoding::Utf8WithBom};

void CheckTextSurvivesStoring(const QString& text) {
    for (const FileEncoding preferred : kEncodings) {
        const Module1::EncodedText stored = Module1::EncodeFileText(text, preferred);
        const Module1::DecodedText back = Module1::DecodeFileBytes(stored.bytes);
        if (back.text != text)
            Fail("a stored text reads back as another text", text);
        if (stored.encoding != preferred && stored.encoding != FileEncoding::Utf8WithBom)
            Fail("a text was stored in an encoding that was not asked for", text);
        if (stored.encoding == FileEncoding::Utf8WithBom &&
            back.encoding != FileEncoding::Utf8WithBom)
            Fail("a text stored with a byte-order mark reads back without one", text);
    }
}

bool IsValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Module1::DecodedText decoded = Module1::DecodeFileBytes(bytes);
    CheckTextSurvivesStoring(decoded.text);

    // UTF-8 holds each text in one way only: what was read as UTF-8 is stored back as
    // the same bytes.
    if (decoded.encoding == FileEncoding::Utf8 &&
        Module1::EncodeFileText(decoded.text, FileEncoding::Utf8).bytes != bytes)
        Fail("UTF-8 bytes do not come back byte for byte", decoded.text);
    if (decoded.encoding == FileEncoding::Utf8WithBom &&
        IsValidUtf8(QByteArrayView(bytes).sliced(3)) &&
        Module1::EncodeFileText(decoded.text, FileEncoding::Utf8WithBom).bytes != bytes)
        Fail("UTF-8 bytes after a byte-order mark do not come back byte for byte", decoded.text);

    // The same bytes as UTF-16 text; a text box never holds a lone surrogate.
    QString typed(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(typed.data(), data, static_cast<size_t>(typed.size()) * sizeof(char16_t));
    if (QStringView(typed).isValidUtf16())
        CheckTextSurvivesStoring(typed);
    return 0;
}
