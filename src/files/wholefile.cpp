#include "wholefile.h"

#include "cp932.h"
#include "existence.h"
#include "posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace Module1 {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype kUtf8BomSize = 3;
constexpr int kTemporarySuffixSize = 6; // "<name>.XXXXXX"

// Decoders keep a sticky error flag, so each text gets a fresh one. Stateless makes a
// truncated final lead byte an error instead of dropping it silently.
struct StrictDecode {
    QString text;
    bool valid = false;
};

StrictDecode Decode(const char* encodingName, QByteArrayView bytes) {
    QStringDecoder decoder(encodingName, QStringConverter::Flag::Stateless);
    StrictDecode result;
    result.text = decoder.decode(bytes);
    result.valid = !decoder.hasError();
    return result;
}

// The text after the byte-order mark. QString::fromUtf8 would drop a second mark as
// well, yet that one is a character of the text (U+FEFF), so it is kept. Invalid bytes
// become U+FFFD, a cut final character included.
QString TextAfterUtf8Bom(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes).sliced(kUtf8BomSize));
}

// Eight bytes at a time: a big ASCII file is looked through at memory speed.
bool HasNonAsciiByte(QByteArrayView bytes) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    qsizetype i = 0;
    for (std::uint64_t word = 0; i + qsizetype{sizeof word} <= bytes.size(); i += sizeof word) {
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if ((word & kHighBits) != 0)
            return true;
    }
    return std::any_of(bytes.begin() + i, bytes.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
}

// True when DecodeFileBytes would take `bytes` (without a byte-order mark) for UTF-8:
// valid UTF-8 with at least one multi-byte character.
bool ReadsAsUtf8(QByteArrayView bytes) {
    return HasNonAsciiByte(bytes) && bytes.isValidUtf8();
}

// The decoder drops a lead byte that ends the input without a word, so look for one.
bool EndsInsideACp932Character(QByteArrayView bytes) {
    qsizetype i = 0;
    while (i < bytes.size())
        i += IsCp932LeadByte(static_cast<unsigned char>(bytes[i])) ? 2 : 1;
    return i > bytes.size();
}

QByteArray WithUtf8Bom(const QString& text) {
    return kUtf8Bom + text.toUtf8();
}

FileContent Unreadable(QString reason) {
    FileContent content;
    content.status = ReadStatus::Unreadable;
    content.error = std::move(reason);
    return content;
}

bool SomethingStandsAt(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Reads until end of file, straight into one buffer of the file's size and a byte more
// to see its end, grown only when the file grew meanwhile: a big file is copied once, into
// memory touched once, rather than gathered chunk by chunk into a buffer that keeps moving.
// False with `error` set when reading fails; false with no error when the file holds more
// than `largest` bytes (it may have grown since its size was looked at).
bool ReadIntoBuffer(int fd, qsizetype expectedSize, qsizetype largest, QByteArray& bytes,
                    int& error) {
    constexpr qsizetype kSmallest = 4096;
    bytes.resize(std::min(std::max(expectedSize + 1, kSmallest), largest + 1));
    PrepareForWriting(bytes.data(), bytes.size());
    qsizetype filled = 0;
    for (;;) {
        if (filled > largest) {
            bytes.clear();
            return false;
        }
        if (filled == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, largest + 1));
        const ssize_t count = RetryOnInterrupt([&] {
            return ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        });
        if (count == 0) {
            bytes.truncate(filled);
            return true;
        }
        if (count < 0) {
            error = errno;
            bytes.clear();
            return false;
        }
        filled += count;
    }
}

// A file over the cap of a read, with what the user is told of it.
FileContent TooBig(qsizetype largest) {
    FileContent content;
    content.status = ReadStatus::Unreadable;
    content.error = u"ファイルが大きすぎます (%1 MiB まで)"_s.arg(largest >> 20);
    content.tooBig = true;
    return content;
}

// Opens the ordinary file at `path` for reading, with its status in `info`. When there is
// none, the descriptor is invalid and `failure` says why: Missing when nothing stands at
// `path`, Unreadable with the reason when what stands there cannot be read as a file.
UniqueFd OpenOrdinaryFile(const QString& path, struct stat& info, FileContent& failure) {
    if (!ExistsAsFile(path)) {
        if (!path.isEmpty() && SomethingStandsAt(path))
            failure = Unreadable(u"通常のファイルではありません"_s);
        return {};
    }
    // Non-blocking, so that a FIFO put in the file's place after the test cannot hang us.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        failure = Unreadable(ErrnoText(errno));
        return {};
    }
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = Unreadable(u"通常のファイルではありません"_s);
        return {};
    }
    return fd;
}

// Whether what is left to read from `fd` is exactly `expected`, read a piece at a time
// into a small buffer that stays in the cache; nothing when reading fails.
std::optional<bool> ReadsAs(int fd, QByteArrayView expected) {
    std::array<char, 64 * 1024> piece; // filled by read() before any byte is looked at
    qsizetype compared = 0;
    for (;;) {
        const ssize_t count =
            RetryOnInterrupt([&] { return ::read(fd, piece.data(), piece.size()); });
        if (count == 0)
            return compared == expected.size();
        if (count < 0)
            return std::nullopt;
        if (count > expected.size() - compared ||
            std::memcmp(piece.data(), expected.data() + compared, static_cast<size_t>(count)) != 0)
            return false;
        compared += count;
    }
}

// Writers hold the folder's lock shared while their temporary file exists; the cleanup
// of stale temporary files needs it alone, so it never removes the file of a write that
// is still running (in this or another process). The lock dies with its process. An
// invalid descriptor when the folder cannot be opened or locked.
UniqueFd LockFolder(const QString& folder, int operation) {
    UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return fd;
    const int result = RetryOnInterrupt([&] { return ::flock(fd.get(), operation); });
    return result == 0 ? std::move(fd) : UniqueFd();
}

// The file that a write of `path` replaces, and what stands there now.
struct WriteTarget {
    QString path;
    struct stat info {};
    bool exists = false;
};

// `path` itself, or the file that the chain of symbolic links standing there leads to
// (the links stay), whether it exists or not; `info` follows the links. A chain that
// never ends (a link loop) is replaced itself.
WriteTarget TargetOfWrite(const QString& path) {
    WriteTarget target{path};
    target.exists = ::lstat(QFile::encodeName(path).constData(), &target.info) == 0;
    if (!target.exists || !S_ISLNK(target.info.st_mode))
        return target;
    constexpr int kLongestChain = 128;
    QFileInfo link(path);
    for (int depth = 0; depth < kLongestChain && link.isSymLink(); ++depth)
        link.setFile(link.symLinkTarget());
    if (!link.isSymLink())
        target.path = link.filePath();
    target.exists = ::stat(QFile::encodeName(target.path).constData(), &target.info) == 0;
    return target;
}

// The mode bits of `permissions`, as chmod takes them.
mode_t ModeOf(QFileDevice::Permissions permissions) {
    constexpr std::array<std::pair<QFileDevice::Permission, mode_t>, 9> kBits{{
        {QFileDevice::ReadOwner, S_IRUSR},
        {QFileDevice::WriteOwner, S_IWUSR},
        {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP},
        {QFileDevice::WriteGroup, S_IWGRP},
        {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH},
        {QFileDevice::WriteOther, S_IWOTH},
        {QFileDevice::ExeOther, S_IXOTH},
    }};
    mode_t mode = 0;
    for (const auto& [permission, bit] : kBits)
        if (permissions.testFlag(permission))
            mode |= bit;
    return mode;
}

// A temporary file beside the file it will replace, open for writing: its name is the
// file's own with a dot and six letters or digits ("data1.dat.Xy12ab"), made with O_EXCL
// so that it is never one that stands there already.
struct TemporaryFile {
    UniqueFd fd;
    QByteArray path;
};

TemporaryFile CreateTemporaryFileFor(const QByteArray& target, mode_t mode) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kTries = 100;
    QRandomGenerator* random = QRandomGenerator::global();
    for (int attempt = 0; attempt < kTries; ++attempt) {
        QByteArray path = target + '.';
        for (int i = 0; i < kTemporarySuffixSize; ++i)
            path += kLetters[random->bounded(int{sizeof kLetters} - 1)];
        UniqueFd fd(RetryOnInterrupt([&] {
            return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        }));
        if (fd.valid() || errno != EEXIST)
            return {std::move(fd), std::move(path)};
    }
    return {};
}

// Writes `bytes` into the temporary file, gives it `mode` when there is one, and flushes
// it to the disk; false with errno set when a step failed.
bool FillTemporaryFile(int fd, const QByteArray& bytes, std::optional<mode_t> mode) {
    return (!mode || ::fchmod(fd, *mode) == 0) && WriteAll(fd, bytes) &&
           RetryOnInterrupt([&] { return ::fdatasync(fd); }) == 0;
}

// A write names its temporary file "<name>.XXXXXX" (letters and digits).
bool IsTemporaryFileOf(QStringView entry, QStringView name) {
    constexpr qsizetype kSuffixSize = kTemporarySuffixSize;
    if (entry.size() != name.size() + 1 + kSuffixSize || !entry.startsWith(name) ||
        entry[name.size()] != u'.')
        return false;
    const QStringView suffix = entry.last(kSuffixSize);
    return std::all_of(suffix.begin(), suffix.end(),
                       [](QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); });
}

bool IsTemporaryFileOfAny(QStringView entry, const QStringList& names) {
    return std::any_of(names.begin(), names.end(),
                       [entry](const QString& name) { return IsTemporaryFileOf(entry, name); });
}

} // namespace

DecodedText DecodeFileBytes(const QByteArray& bytes) {
    if (bytes.startsWith(kUtf8Bom))
        return {TextAfterUtf8Bom(bytes), FileEncoding::Utf8WithBom};
    // Japanese UTF-8 ("こんにちは") is often valid CP932 too, while CP932 Japanese is
    // almost never valid UTF-8: UTF-8 is tried first, once the bytes hold more than ASCII.
    // Validation stops at the first break of UTF-8's pattern, so CP932 text is turned
    // away at once without decoding the whole of it as UTF-8.
    if (ReadsAsUtf8(bytes))
        return {Decode("UTF-8", bytes).text, FileEncoding::Utf8};
    if (std::optional<QString> text = DecodeCp932Exactly(bytes))
        return {std::move(*text), FileEncoding::Cp932};
    StrictDecode cp932 = Decode(kCp932Name, bytes);
    if (EndsInsideACp932Character(bytes))
        cp932.text.append(QChar::ReplacementCharacter); // show the cut character, do not drop it
    return {std::move(cp932.text), FileEncoding::Cp932};
}

EncodedText EncodeFileText(const QString& text, FileEncoding preferred) {
    QByteArray bytes;
    switch (preferred) {
    case FileEncoding::Cp932:
        // Only codes that read back as their own character: a character with no code, or
        // only one that reads back as another (a best-fit mapping), goes to UTF-8 instead.
        // So does a text whose CP932 bytes would pass for UTF-8 (a few half-width katakana
        // pairs, "ﾎｯ") and so read back as another text.
        if (std::optional<QByteArray> cp932 = EncodeCp932Exactly(text);
            cp932 && !ReadsAsUtf8(*cp932))
            return {std::move(*cp932), FileEncoding::Cp932};
        return {WithUtf8Bom(text), FileEncoding::Utf8WithBom};
    case FileEncoding::Utf8:
        bytes = text.toUtf8();
        break;
    case FileEncoding::Utf8WithBom:
        return {WithUtf8Bom(text), FileEncoding::Utf8WithBom};
    }
    // Plain UTF-8 that reads back as another text (ASCII with control characters that
    // CP932 swaps, or a leading U+FEFF) is stored with the byte-order mark instead.
    if (DecodeFileBytes(bytes).text != text)
        return {WithUtf8Bom(text), FileEncoding::Utf8WithBom};
    return {std::move(bytes), preferred};
}

FileContent ReadFileBytes(const QString& path, qsizetype largest) {
    FileContent content;
    struct stat info {};
    const UniqueFd fd = OpenOrdinaryFile(path, info, content);
    if (!fd.valid())
        return content;
    if (info.st_size > largest)
        return TooBig(largest); // before any memory is asked for it
    int error = 0;
    if (!ReadIntoBuffer(fd.get(), static_cast<qsizetype>(info.st_size), largest, content.bytes,
                        error))
        return error != 0 ? Unreadable(ErrnoText(error)) : TooBig(largest);
    content.status = ReadStatus::Loaded;
    return content;
}

FileContent ReadFileContent(const QString& path, qsizetype largest) {
    FileContent content = ReadFileBytes(path, largest);
    if (content.status == ReadStatus::Loaded)
        content.decoded = DecodeFileBytes(content.bytes);
    return content;
}

FileComparison CompareFileBytes(const QString& path, QByteArrayView expected, qsizetype largest) {
    FileContent failure;
    struct stat info {};
    const UniqueFd fd = OpenOrdinaryFile(path, info, failure);
    if (!fd.valid())
        return {failure.status, false};
    if (info.st_size > largest)
        return {ReadStatus::Unreadable, false};
    if (info.st_size != expected.size())
        return {ReadStatus::Loaded, false};
    const std::optional<bool> same = ReadsAs(fd.get(), expected);
    return same ? FileComparison{ReadStatus::Loaded, *same}
                : FileComparison{ReadStatus::Unreadable};
}

Outcome WriteFileContent(const QString& path, const QByteArray& bytes,
                         std::optional<QFileDevice::Permissions> mode) {
    const WriteTarget replaced = TargetOfWrite(path);
    const struct stat& old = replaced.info;
    const bool exists = replaced.exists;
    // Never replace a device, a FIFO or a socket (or a link to one: /dev/zero) with a file.
    if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode))
        return Outcome::Failure(u"通常のファイルではありません"_s);
    const QByteArray target = QFile::encodeName(replaced.path);
    // Without the lock (a folder we may not open) the write still goes ahead.
    const UniqueFd folderLock = LockFolder(QFileInfo(replaced.path).path(), LOCK_SH);
    // The file keeps the old file's mode unless told otherwise, and is private until it
    // has it; a new file without a mode asked gets the default one (umask).
    std::optional<mode_t> wanted;
    if (mode)
        wanted = ModeOf(*mode);
    else if (exists)
        wanted = old.st_mode & 07777;
    TemporaryFile temporary = CreateTemporaryFileFor(target, wanted ? 0600 : 0666);
    if (!temporary.fd.valid())
        return Outcome::Failure(ErrnoText(errno));
    bool written = FillTemporaryFile(temporary.fd.get(), bytes, wanted);
    int error = errno;
    if (::close(temporary.fd.release()) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.path.constData(), target.constData()) == 0)
        return Outcome::Success();
    if (written)
        error = errno;
    ::unlink(temporary.path.constData());
    return Outcome::Failure(ErrnoText(error));
}

int RemoveStaleTemporaryFiles(const QString& folder, const QStringList& names) {
    const UniqueFd folderLock = LockFolder(folder, LOCK_EX | LOCK_NB);
    if (!folderLock.valid())
        return 0; // a write is running: its temporary file is not stale
    const QDir dir(folder);
    int removed = 0;
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& entry : entries) {
        if (IsTemporaryFileOfAny(entry, names) && QFile::remove(dir.filePath(entry)))
            ++removed;
    }
    return removed;
}

QString ReadWholeFile(const QString& path) {
    return ReadFileContent(path).decoded.text;
}

bool WriteWholeFile(const QString& path, const QString& text) {
    return WriteFileContent(path, EncodeFileText(text, FileEncoding::Cp932).bytes).ok;
}

} // namespace Module1
