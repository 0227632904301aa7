#pragma once

#include <QString>

// Path, folder and text helpers. Each returns a new text and says "nothing" with the
// empty text; none changes its argument. The separator is "/" (the names are kept).
namespace Module1 {

// Text helpers.

// `text` when it already ends with "/", else `text` followed by "/" ("" gives "/").
[[nodiscard]] QString AddBackslash(const QString& text);

// `text` unchanged when its first character is a double quote, else `text` between two
// double quotes ("" gives two double quotes). Only the first character is looked at.
[[nodiscard]] QString QuoteText(const QString& text);

// The characters before the first NUL of `text`; the empty text when it has no NUL.
[[nodiscard]] QString CutAtNul(const QString& text);

// Path helpers.

// `path` up to and including its last "/", looked for only within its last 261
// characters; the empty text when there is none there.
[[nodiscard]] QString ParentFolder(const QString& path);

// An existing path rebuilt from the names as the file system stores them, so a path
// typed in the wrong case on a case-insensitive file system comes back as stored. The
// result never ends with "/" (except the root "/" itself); an absolute path stays
// absolute and a relative one stays relative. The empty text when `path` does not
// exist as a file or folder.
[[nodiscard]] QString TrueCasePath(const QString& path);

// There are no short names here: `path` itself when it exists, else the empty text.
[[nodiscard]] QString ShortPath(const QString& path);

// Folder lookups.

// There is no system folder here: always the empty text.
[[nodiscard]] QString SystemFolder();

// There is no Windows folder here: always the empty text.
[[nodiscard]] QString WindowsFolder();

// The first existing folder of: $temp, $tmp (names in any case), the Windows folder's
// "Temp" (only when there is a Windows folder); else the program folder, untested.
// The value is returned as it stands; no separator is added.
[[nodiscard]] QString TempFolder();

// Command line.

// The program's arguments after its own name as the user gave them (the options that Qt
// reads itself, such as -platform or -style, included), joined by single spaces. When that text
// starts with a double quote, the characters between the first and the last (the
// closing quote is assumed); a lone double quote gives the empty text.
[[nodiscard]] QString CommandArgument();

} // namespace Module1
