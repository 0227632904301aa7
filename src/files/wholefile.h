#pragma once

#include "outcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <optional>

// Whole files as text: one file holds one text, with no header, length or terminator.
//
// Files are written in CP932 (Windows-31J, the Japanese ANSI code page) unless the
// text needs more than CP932 can hold; files that were UTF-8 stay UTF-8. Every write
// replaces the file whole and atomically: the old content stays intact on failure.
namespace Module1 {

enum class FileEncoding { Cp932, Utf8, Utf8WithBom };

struct DecodedText {
    QString text;
    FileEncoding encoding = FileEncoding::Cp932;
};

// Reads bytes as a file's text: UTF-8 after a byte-order mark; else UTF-8 when they are
// valid UTF-8 with at least one multi-byte sequence; else CP932, invalid bytes replaced.
[[nodiscard]] DecodedText DecodeFileBytes(const QByteArray& bytes);

struct EncodedText {
    QByteArray bytes;
    FileEncoding encoding = FileEncoding::Cp932;
};

// The bytes that store `text` in `preferred`; a text that would not read back as itself
// (one that CP932 cannot hold, or whose CP932 bytes pass for UTF-8) is stored as UTF-8
// with a byte-order mark instead, so no character is lost.
[[nodiscard]] EncodedText EncodeFileText(const QString& text, FileEncoding preferred);

enum class ReadStatus { Missing, Loaded, Unreadable };

// What a whole-file read found: the bytes exactly as stored and their text.
struct FileContent {
    ReadStatus status = ReadStatus::Missing;
    QByteArray bytes;
    DecodedText decoded;
    QString error;       // why an existing file could not be read
    bool tooBig = false; // Unreadable because it holds more than a read takes
};

// The most a whole-file read takes by default: far beyond any text a slot holds, and far
// below what would exhaust memory. A bigger file is Unreadable, and is never written over
// unseen.
inline constexpr qsizetype kLargestFileRead = qsizetype{256} << 20;

// Missing when nothing stands at `path`; Unreadable when something does but it is not
// an ordinary file that can be read (a folder, a FIFO, a dangling link, an I/O error) or
// it holds more than `largest` bytes. Never blocks on what stands there.
[[nodiscard]] FileContent ReadFileContent(const QString& path,
                                          qsizetype largest = kLargestFileRead);

// As ReadFileContent, with the bytes only: `decoded` stays empty.
[[nodiscard]] FileContent ReadFileBytes(const QString& path, qsizetype largest = kLargestFileRead);

// Whether the file at `path` holds exactly `expected`: `status` as ReadFileContent would
// find it with the same cap (Unreadable also when reading fails midway), `same` only for a
// file read whole.
// It reads in small pieces and stops at the first difference, so comparing a big file
// needs no buffer of its size.
struct FileComparison {
    ReadStatus status = ReadStatus::Missing;
    bool same = false;
};
[[nodiscard]] FileComparison CompareFileBytes(const QString& path, QByteArrayView expected,
                                              qsizetype largest = kLargestFileRead);

// Replaces the file at `path` with exactly `bytes`: written to a temporary file in the
// same folder ("<name>.XXXXXX"), flushed to disk (fdatasync) and renamed over the old
// file, so that a crash leaves the old file or the new one whole. The folder must exist.
// A symbolic link is followed (the file it leads to is replaced, the link stays); what is
// neither an ordinary file nor a folder (a FIFO, a device, a link to one) is never replaced.
// The temporary file stays locked until the rename, so that RemoveStaleTemporaryFiles
// of another process never takes it for one a killed write left behind. The new file
// gets `mode` when given (from its first byte on, so a private file is never readable
// by others), else the old file's mode or the default one.
[[nodiscard]] Outcome WriteFileContent(const QString& path, const QByteArray& bytes,
                                       std::optional<QFileDevice::Permissions> mode = {});

// Removes the temporary files that writes of `names` killed midway left in `folder`
// ("<name>.XXXXXX" beside each name). Files that a running write still holds are left
// alone. Returns how many files were removed.
int RemoveStaleTemporaryFiles(const QString& folder, const QStringList& names);

// The file's text, or the empty text when it is missing or cannot be read.
[[nodiscard]] QString ReadWholeFile(const QString& path);

// Replaces the file's content with `text` (CP932, or UTF-8 with a byte-order mark when
// CP932 cannot hold it). True on success; never throws.
[[nodiscard]] bool WriteWholeFile(const QString& path, const QString& text);

} // namespace Module1
