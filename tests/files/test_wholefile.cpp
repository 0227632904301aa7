#include "cp932.h"
#include "support/test_support.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using Module1::FileEncoding;
using Module1::ReadStatus;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

QByteArray Bytes(const char* text, qsizetype size = -1) {
    return size < 0 ? QByteArray(text) : QByteArray(text, size);
}

const char16_t kReplacement = u'\uFFFD';

TEST(DecodeFileBytes, EncodingTable) {
    struct Case {
        const char* label;
        QByteArray bytes;
        QString text; // empty with `lossy`: only checked to hold a replacement character
        FileEncoding encoding;
        bool lossy = false;
    };
    const Case cases[] = {
        {"ascii", "abc", u"abc"_s, FileEncoding::Cp932},
        {"empty", "", u""_s, FileEncoding::Cp932},
        {"japanese", "\x82\xDB\x82\xDE\x82\xBD\x82\xEB", u"ぽむたろ"_s, FileEncoding::Cp932},
        {"cp932 only", "\x87\x40\x87\x8A\x81\x60\xFB\xFC", u"①㈱～髙"_s, FileEncoding::Cp932},
        {"nec and ibm extensions", "\xED\x40\xEE\xEF\xFA\x40", u"纊ⅰⅰ"_s, FileEncoding::Cp932},
        {"half-width katakana", "\xB1\xB2", u"ｱｲ"_s, FileEncoding::Cp932},
        {"line breaks", "a\r\nb\nc\rd", u"a\r\nb\nc\rd"_s, FileEncoding::Cp932},
        {"nul bytes", Bytes("a\0b\0", 4), QStringView(u"a\0b\0", 4).toString(),
         FileEncoding::Cp932},
        {"utf-8 with bom", "\xEF\xBB\xBF\xE3\x81\xBD\xF0\x9F\x98\x80", u"ぽ😀"_s,
         FileEncoding::Utf8WithBom},
        {"text starting with U+FEFF", "\xEF\xBB\xBF\xEF\xBB\xBFx", u"\uFEFFx"_s,
         FileEncoding::Utf8WithBom},
        {"utf-8 with bom, cut character",
         "\xEF\xBB\xBFx\xE3\x81",
         {},
         FileEncoding::Utf8WithBom,
         true},
        {"utf-8 without bom", "\xE3\x81\xBD\xE3\x82\x80\xF0\x9F\x98\x80", u"ぽむ😀"_s,
         FileEncoding::Utf8},
        {"bad trail byte", "a\x82\x20", {}, FileEncoding::Cp932, true},
        {"truncated final lead byte", "ab\x82", {}, FileEncoding::Cp932, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Module1::DecodedText decoded = Module1::DecodeFileBytes(c.bytes);
        EXPECT_EQ(decoded.encoding, c.encoding);
        if (c.lossy) {
            EXPECT_FALSE(decoded.text.isEmpty());
            EXPECT_TRUE(decoded.text.contains(QChar(kReplacement)) ||
                        decoded.text.contains(QChar(u'\x1A')))
                << decoded.text.toStdString();
        } else {
            EXPECT_EQ(decoded.text, c.text) << decoded.text.toStdString();
        }
    }
}

TEST(EncodeFileText, KeepsEncodingAndFallsBackWithoutLoss) {
    struct Case {
        const char* label;
        QString text;
        FileEncoding preferred;
        QByteArray bytes;
        FileEncoding encoding;
    };
    const Case cases[] = {
        {"ascii", u"abc"_s, FileEncoding::Cp932, "abc", FileEncoding::Cp932},
        {"empty", u""_s, FileEncoding::Cp932, "", FileEncoding::Cp932},
        {"japanese", u"ぽむたろ"_s, FileEncoding::Cp932, "\x82\xDB\x82\xDE\x82\xBD\x82\xEB",
         FileEncoding::Cp932},
        {"cp932 only", u"①㈱～髙"_s, FileEncoding::Cp932, "\x87\x40\x87\x8A\x81\x60\xFB\xFC",
         FileEncoding::Cp932},
        {"line breaks", u"a\r\nb\nc\rd"_s, FileEncoding::Cp932, "a\r\nb\nc\rd",
         FileEncoding::Cp932},
        {"nul", QStringView(u"a\0b", 3).toString(), FileEncoding::Cp932, Bytes("a\0b", 3),
         FileEncoding::Cp932},
        {"emoji falls back to utf-8 with bom", u"ぽ😀"_s, FileEncoding::Cp932,
         "\xEF\xBB\xBF\xE3\x81\xBD\xF0\x9F\x98\x80", FileEncoding::Utf8WithBom},
        {"hangul falls back", u"한"_s, FileEncoding::Cp932, "\xEF\xBB\xBF\xED\x95\x9C",
         FileEncoding::Utf8WithBom},
        {"utf-8 stays utf-8", u"ぽむ😀"_s, FileEncoding::Utf8,
         "\xE3\x81\xBD\xE3\x82\x80\xF0\x9F\x98\x80", FileEncoding::Utf8},
        {"utf-8 japanese stays plain utf-8", u"こんにちは"_s, FileEncoding::Utf8,
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF", FileEncoding::Utf8},
        {"utf-8 with control characters cp932 swaps gains a bom", u"\x1A"_s, FileEncoding::Utf8,
         "\xEF\xBB\xBF\x1A", FileEncoding::Utf8WithBom},
        {"cp932 bytes that pass for utf-8 go to utf-8 with bom", u"ﾎｯ"_s, FileEncoding::Cp932,
         "\xEF\xBB\xBF\xEF\xBE\x8E\xEF\xBD\xAF", FileEncoding::Utf8WithBom},
        {"utf-8 with bom stays", u"a"_s, FileEncoding::Utf8WithBom,
         "\xEF\xBB\xBF"
         "a",
         FileEncoding::Utf8WithBom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Module1::EncodedText encoded = Module1::EncodeFileText(c.text, c.preferred);
        EXPECT_EQ(encoded.bytes, c.bytes);
        EXPECT_EQ(encoded.encoding, c.encoding);
        EXPECT_EQ(Module1::DecodeFileBytes(encoded.bytes).text, c.text);
    }
}

// Japanese words and sentences as a Windows editor stores them (CP932) and as a Linux
// editor or `echo` stores them (UTF-8 without a byte-order mark): each reads as itself,
// in the encoding it was stored in, and goes back to exactly the same bytes.
TEST(DecodeFileBytes, JapaneseReadsAsItselfInEitherEncoding) {
    const QString texts[] = {
        u"こんにちは"_s,
        u"メモ"_s,
        u"住所"_s,
        u"電話番号"_s,
        u"①②③"_s,
        u"東京都千代田区千代田1-1"_s,
        u"今日は良い天気ですね。"_s,
        u"ＡＢＣ１２３　全角"_s,
        u"ﾃｽﾄ"_s,
        u"ｱｲｳｴｵ"_s,
        u"ﾊﾟｿｺﾝ ﾃﾞｰﾀ"_s,
        u"ｶﾞｷﾞｸﾞｹﾞｺﾞ"_s,
        u"ﾒｰﾙｱﾄﾞﾚｽ: a@b.jp"_s,
        u"半角ｶﾅと全角カナ"_s,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QStringEncoder toCp932(Module1::kCp932Name, QStringConverter::Flag::Stateless);
        const QByteArray cp932 = toCp932.encode(text);
        ASSERT_FALSE(toCp932.hasError());
        const struct {
            QByteArray bytes;
            FileEncoding encoding;
        } stored[] = {{cp932, FileEncoding::Cp932}, {text.toUtf8(), FileEncoding::Utf8}};
        for (const auto& file : stored) {
            const Module1::DecodedText decoded = Module1::DecodeFileBytes(file.bytes);
            EXPECT_EQ(decoded.text, text) << decoded.text.toStdString();
            EXPECT_EQ(decoded.encoding, file.encoding);
            EXPECT_EQ(Module1::EncodeFileText(decoded.text, decoded.encoding).bytes, file.bytes);
        }
    }
}

// The system converter's CP932 code for `character` when that code reads back as the
// character, with fresh converters (their error flag sticks); nothing otherwise.
std::optional<QByteArray> SystemRoundTrip(QChar character) {
    QStringEncoder encoder(Module1::kCp932Name, QStringConverter::Flag::Stateless);
    const QByteArray code = encoder.encode(QStringView(&character, 1));
    if (encoder.hasError())
        return std::nullopt;
    QStringDecoder decoder(Module1::kCp932Name, QStringConverter::Flag::Stateless);
    const QString back = decoder.decode(code);
    if (decoder.hasError() || back != QString(character))
        return std::nullopt;
    return code;
}

// A text of many pieces and the bytes they should become, each piece named by the
// character it holds, so that a difference names the character where it starts.
struct PiecesOfText {
    QString text;
    QByteArray bytes;
    std::vector<std::pair<qsizetype, unsigned>> pieceEnds; // end in `bytes`, character

    void Add(const QString& piece, const QByteArray& pieceBytes, unsigned character) {
        text += piece;
        bytes += pieceBytes;
        pieceEnds.emplace_back(bytes.size(), character);
    }
    // "U+XXXX" of the piece where `actual` first differs from `bytes`, or "" when equal.
    std::string FirstDifference(const QByteArray& actual) const {
        if (actual == bytes)
            return {};
        const qsizetype common = std::min(actual.size(), bytes.size());
        qsizetype at = 0;
        while (at < common && actual[at] == bytes[at])
            ++at;
        for (const auto& [end, character] : pieceEnds) {
            if (at < end) {
                std::ostringstream name;
                name << "U+" << std::hex << std::uppercase << character;
                return name.str();
            }
        }
        return "past the last piece";
    }
};

// Every character of the Basic Multilingual Plane against the system's converter: what
// is stored as CP932 is the converter's own code and reads back as the character; what
// goes to UTF-8 instead has no code, or only one that reads back as another character.
// The characters with a code go into two texts, one call each: all of them side by side,
// and each inside a run of ASCII at each place of the eight-character blocks that plain
// ASCII is copied in. One character without a code turns a whole text to UTF-8, so each
// of those is tried on its own, alone and in its run of ASCII.
TEST(EncodeFileText, AgreesWithTheSystemConverterForEveryCharacter) {
    PiecesOfText sideBySide;
    PiecesOfText inRuns;
    const QByteArray after = "ghijklmnopqrstuvwxyz";
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const QChar character(static_cast<char16_t>(unit));
        if (character.isSurrogate())
            continue;
        const QByteArray before = QByteArray("0123456789abcdef").left(unit % 17);
        const QString inRun = QString::fromLatin1(before) + character + QString::fromLatin1(after);
        if (const std::optional<QByteArray> code = SystemRoundTrip(character)) {
            sideBySide.Add(QString(character), *code, unit);
            inRuns.Add(inRun, before + *code + after, unit);
            continue;
        }
        EXPECT_EQ(Module1::EncodeFileText(QString(character), FileEncoding::Cp932).encoding,
                  FileEncoding::Utf8WithBom)
            << "U+" << std::hex << unit;
        EXPECT_EQ(Module1::EncodeFileText(inRun, FileEncoding::Cp932).encoding,
                  FileEncoding::Utf8WithBom)
            << "U+" << std::hex << unit;
    }
    EXPECT_GT(sideBySide.pieceEnds.size(), 7000u) << "CP932 holds some 7,900 characters";
    for (const PiecesOfText* pieces : {&sideBySide, &inRuns}) {
        const Module1::EncodedText encoded =
            Module1::EncodeFileText(pieces->text, FileEncoding::Cp932);
        EXPECT_EQ(encoded.encoding, FileEncoding::Cp932);
        EXPECT_EQ(pieces->FirstDifference(encoded.bytes), "")
            << "the first character stored otherwise";
        // Compared whole, not printed: the texts run to some 200,000 characters.
        EXPECT_TRUE(Module1::DecodeFileBytes(pieces->bytes).text == pieces->text)
            << "what is stored reads back as the text";
    }
}

// The code-by-code decoder against the system's converter on every one- and two-byte
// sequence, alone and between ASCII and a known code: the same text, or no text where
// the converter itself reports an error (which is then its to handle).
TEST(DecodeCp932Exactly, AgreesWithTheSystemConverterForEveryCode) {
    int decoded = 0;
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        QByteArray sequence;
        if (code > 0xFF)
            sequence.append(static_cast<char>(code >> 8));
        sequence.append(static_cast<char>(code & 0xFF));
        for (const QByteArray& bytes : {sequence, "a" + sequence + "\x82\xA0z"}) {
            QStringDecoder decoder(Module1::kCp932Name, QStringConverter::Flag::Stateless);
            const QString system = decoder.decode(bytes);
            const std::optional<QString> fast = Module1::DecodeCp932Exactly(bytes);
            if (fast) {
                ++decoded;
                EXPECT_FALSE(decoder.hasError()) << std::hex << code;
                EXPECT_EQ(*fast, system) << std::hex << code;
            }
        }
    }
    EXPECT_GT(decoded, 2 * 7000) << "CP932 holds some 7,900 characters";
}

class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const QString& name) const { return dir_.path() + u'/' + name; }
    QStringList Entries() const {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir_;
};

TEST_F(WholeFileTest, WriteThenReadRoundTrips) {
    const QString texts[] = {u""_s, u"abc"_s, u"  ぽむたろ　\r\n2行目 "_s, u"①㈱～髙"_s,
                             u"emoji 😀 ok"_s};
    for (const QString& text : texts) {
        ASSERT_TRUE(Module1::WriteWholeFile(Path(u"slot.dat"_s), text));
        EXPECT_EQ(Module1::ReadWholeFile(Path(u"slot.dat"_s)), text);
    }
    EXPECT_EQ(Entries(), QStringList{u"slot.dat"_s}) << "no temporary file is left behind";
}

TEST_F(WholeFileTest, WriteReplacesALongerFileExactly) {
    WriteBytes(Path(u"slot.dat"_s), "a much longer old text");
    ASSERT_TRUE(Module1::WriteWholeFile(Path(u"slot.dat"_s), u"new"_s));
    EXPECT_EQ(ReadBytes(Path(u"slot.dat"_s)), "new");
}

TEST_F(WholeFileTest, EmptyTextMakesAZeroByteFile) {
    ASSERT_TRUE(Module1::WriteWholeFile(Path(u"slot.dat"_s), QString()));
    EXPECT_TRUE(QFile::exists(Path(u"slot.dat"_s)));
    EXPECT_EQ(QFileInfo(Path(u"slot.dat"_s)).size(), 0);
}

TEST_F(WholeFileTest, FailedWritesReturnFalseAndKeepTheOldContent) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"folder.dat"_s));
    EXPECT_FALSE(Module1::WriteWholeFile(Path(u"folder.dat"_s), u"x"_s));
    EXPECT_TRUE(QFileInfo(Path(u"folder.dat"_s)).isDir());
    EXPECT_FALSE(Module1::WriteWholeFile(Path(u"missing/slot.dat"_s), u"x"_s));
    EXPECT_FALSE(Module1::WriteFileContent(Path(u"missing/slot.dat"_s), "x").error.isEmpty());
    EXPECT_EQ(Entries(), QStringList{u"folder.dat"_s});
}

// A file size limit makes the write fail part way; the old file must survive whole.
TEST_F(WholeFileTest, WriteBeyondTheFileSizeLimitKeepsTheOldFile) {
    const QByteArray old = "old content that must survive";
    WriteBytes(Path(u"slot.dat"_s), old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = Module1::WriteWholeFile(Path(u"slot.dat"_s), QString(100000, u'x'));
        ::_exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
    EXPECT_EQ(ReadBytes(Path(u"slot.dat"_s)), old);
    EXPECT_EQ(Entries(), QStringList{u"slot.dat"_s});
}

TEST_F(WholeFileTest, ReadStatusTable) {
    WriteBytes(Path(u"file.dat"_s), "\x82\xDB");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"folder.dat"_s));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(u"fifo.dat"_s)).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(Path(u"nowhere"_s), Path(u"dangling.dat"_s)));
    ASSERT_TRUE(QFile::link(Path(u"loop.dat"_s), Path(u"loop.dat"_s)));
    struct Case {
        QString name;
        ReadStatus status;
        QString text;
    };
    const Case cases[] = {
        {u"file.dat"_s, ReadStatus::Loaded, u"ぽ"_s},
        {u"missing.dat"_s, ReadStatus::Missing, {}},
        {u"folder.dat"_s, ReadStatus::Unreadable, {}},
        {u"fifo.dat"_s, ReadStatus::Unreadable, {}},
        {u"dangling.dat"_s, ReadStatus::Unreadable, {}},
        {u"loop.dat"_s, ReadStatus::Unreadable, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const Module1::FileContent content = Module1::ReadFileContent(Path(c.name));
        EXPECT_EQ(content.status, c.status);
        EXPECT_EQ(content.decoded.text, c.text);
        EXPECT_EQ(content.error.isEmpty(), c.status != ReadStatus::Unreadable);
        EXPECT_EQ(Module1::ReadWholeFile(Path(c.name)), c.text);
        const Module1::FileComparison comparison =
            Module1::CompareFileBytes(Path(c.name), "\x82\xDB");
        EXPECT_EQ(comparison.status, c.status);
        EXPECT_EQ(comparison.same, c.status == ReadStatus::Loaded);
    }
}

// A file over the cap is never read into memory: a 3 GiB sparse file, a link to an endless
// device, and a file just over a small cap are Unreadable, with the reason; one at the cap
// is read whole.
TEST_F(WholeFileTest, AFileOverTheCapIsNotRead) {
    const QString huge = Path(u"huge.dat"_s);
    WriteBytes(huge, "");
    ASSERT_TRUE(QFile::resize(huge, qint64{3} << 30));
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, Path(u"zero.dat"_s)));
    WriteBytes(Path(u"small.dat"_s), QByteArray(4096, 'a'));
    struct Case {
        QString name;
        qsizetype largest;
        ReadStatus status;
    };
    const Case cases[] = {
        {u"huge.dat"_s, Module1::kLargestFileRead, ReadStatus::Unreadable},
        {u"zero.dat"_s, Module1::kLargestFileRead, ReadStatus::Unreadable},
        {u"small.dat"_s, 4095, ReadStatus::Unreadable},
        {u"small.dat"_s, 4096, ReadStatus::Loaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " up to " + std::to_string(c.largest));
        const Module1::FileContent content = Module1::ReadFileBytes(Path(c.name), c.largest);
        EXPECT_EQ(content.status, c.status);
        EXPECT_EQ(content.bytes.size(), c.status == ReadStatus::Loaded ? 4096 : 0);
        EXPECT_EQ(content.error.isEmpty(), c.status == ReadStatus::Loaded);
    }
    EXPECT_TRUE(Module1::ReadFileContent(huge).error.contains(u"大きすぎます"_s));
}

// A private file is private from its first byte: the new file never had another mode.
TEST_F(WholeFileTest, AWriteGivesTheNewFileTheModeAsked) {
    const QString path = Path(u"private.txt"_s);
    WriteBytes(path, "old");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadOther));
    constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ASSERT_TRUE(Module1::WriteFileContent(path, "new", kPrivate).ok);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Module1::ReadFileBytes(path).bytes, "new");
}

// Without a mode asked, a replaced file keeps its own mode and a new one gets the default
// (0666 less the umask); nothing but the file itself is left in the folder.
TEST_F(WholeFileTest, AWriteKeepsTheOldModeOrGivesTheDefaultOne) {
    const mode_t umask = ::umask(022);
    ::umask(umask);
    struct Case {
        const char* label;
        std::optional<mode_t> old; // nothing: no file stands there before the write
        mode_t expected;
    };
    const Case cases[] = {
        {"new file", std::nullopt, 0666 & ~umask},
        {"shared with the group", 0640, 0640},
        {"readable by all", 0644, 0644},
        {"read-only for its owner", 0400, 0400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = Path(u"slot.dat"_s);
        QFile::remove(path);
        if (c.old) {
            WriteBytes(path, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), *c.old), 0);
        }
        ASSERT_TRUE(Module1::WriteFileContent(path, "new").ok);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected);
        EXPECT_EQ(ReadBytes(path), "new");
        EXPECT_EQ(Entries(), QStringList{u"slot.dat"_s});
    }
}

// A file compared with bytes that differ only far into it, past the pieces it is read in.
TEST_F(WholeFileTest, ComparingAFileFindsEveryDifference) {
    QByteArray big(300 * 1024, 'a');
    for (qsizetype i = 0; i < big.size(); i += 97)
        big[i] = static_cast<char>('b' + i % 23);
    WriteBytes(Path(u"big.dat"_s), big);
    WriteBytes(Path(u"empty.dat"_s), "");
    const auto changedAt = [&](qsizetype at) {
        QByteArray bytes = big;
        bytes[at] = '!';
        return bytes;
    };
    struct Case {
        const char* label;
        QString name;
        QByteArray expected;
        bool same;
    };
    const Case cases[] = {
        {"the same bytes", u"big.dat"_s, big, true},
        {"first byte", u"big.dat"_s, changedAt(0), false},
        {"last byte", u"big.dat"_s, changedAt(big.size() - 1), false},
        {"one byte shorter", u"big.dat"_s, big.chopped(1), false},
        {"one byte longer", u"big.dat"_s, big + 'a', false},
        {"an empty file, nothing expected", u"empty.dat"_s, {}, true},
        {"an empty file, a byte expected", u"empty.dat"_s, "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Module1::FileComparison comparison =
            Module1::CompareFileBytes(Path(c.name), c.expected);
        EXPECT_EQ(comparison.status, ReadStatus::Loaded);
        EXPECT_EQ(comparison.same, c.same);
    }
}

TEST_F(WholeFileTest, UnreadableFileIsReportedAsSuch) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    WriteBytes(Path(u"locked.dat"_s), "secret");
    ASSERT_EQ(::chmod(QFile::encodeName(Path(u"locked.dat"_s)).constData(), 0), 0);
    EXPECT_EQ(Module1::ReadFileContent(Path(u"locked.dat"_s)).status, ReadStatus::Unreadable);
}

} // namespace
