#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Existence tests and the program's folders.
//
// Every existence check of the program is one of the two tests below. Both run a
// directory search for the last component of a name, which may hold the wildcards
// "*" and "?"; the folder part is taken literally. Hidden entries (names that begin
// with ".") never count, and the empty name names nothing.
namespace Module1 {

// Which kinds of directory entry a search counts.
enum class EntryKinds { Files, FilesAndFolders };

// True for the empty name, and for a name with a NUL, which would name another path
// once it reaches the system: neither names anything.
[[nodiscard]] bool NamesNothing(const QString& name);

// True when `name` matches `pattern`: "*" matches any run of characters, "?" exactly
// one. A pattern that ends with ".*" also matches names without a dot, so "*.*"
// matches every name, dotted or not.
[[nodiscard]] bool MatchesWildcard(QStringView name, QStringView pattern);

// The names of the entries that match the last component of `name`, as the file
// system stores them, first match first, counting only entries of the allowed kinds
// (symbolic links are followed). A name that ends with "/" lists that folder itself
// and yields "." when it exists. An empty list when nothing matches.
[[nodiscard]] QStringList SearchDirectory(const QString& name, EntryKinds kinds);

// True when the search finds at least one ordinary file; folders do not count.
[[nodiscard]] bool ExistsAsFile(const QString& name);

// True when the search finds at least one ordinary file or folder. A name that ends
// with "/" holds exactly when that folder exists.
[[nodiscard]] bool ExistsAsFileOrFolder(const QString& name);

// The folder that holds the program's executable, without a final "/" (except "/").
[[nodiscard]] QString ProgramFolder();

// The user's data folder of the program, $XDG_DATA_HOME/ぽむたろ (by default
// ~/.local/share/ぽむたろ), without a final "/". It is not created here.
[[nodiscard]] QString DataFolder();

// The program's name, "ぽむたろ": its window's caption and the name of its data, state and
// settings.
[[nodiscard]] QString ApplicationName();

} // namespace Module1
