#include "existence.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace Module1 {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool HasWildcard(QStringView text) {
    return text.contains(u'*') || text.contains(u'?');
}

bool IsHidden(QStringView entryName) {
    return entryName.startsWith(u'.');
}

// Classic backtracking glob over UTF-16 code units: "*" any run, "?" one unit.
bool MatchGlob(QStringView name, QStringView pattern) {
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starAt = -1;
    qsizetype resumeAt = 0;
    while (n < name.size()) {
        // A "*" is always a wildcard, even against a "*" in the name.
        if (p < pattern.size() && pattern[p] == u'*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool StatPath(const QString& path, struct stat& info) {
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

bool KindAllowed(const struct stat& info, EntryKinds kinds) {
    if (S_ISREG(info.st_mode))
        return true;
    return kinds == EntryKinds::FilesAndFolders && S_ISDIR(info.st_mode);
}

struct SplitName {
    QString folder; // literal folder part, with its final "/" ("" for the current folder)
    QString last;   // last component, possibly a pattern
};

SplitName Split(const QString& name) {
    const qsizetype slash = name.lastIndexOf(u'/');
    return {name.left(slash + 1), name.mid(slash + 1)};
}

QString FolderToOpen(const QString& folderPart) {
    return folderPart.isEmpty() ? u"."_s : folderPart;
}

// Calls `visit` with each non-hidden entry of `folder` whose name `wanted` accepts and
// whose kind (links followed) is allowed, with its status, until `visit` returns false.
template <typename Wanted, typename Visit>
void ForEachEntry(const QString& folder, EntryKinds kinds, Wanted wanted, Visit visit) {
    const DirHandle dir(::opendir(QFile::encodeName(FolderToOpen(folder)).constData()));
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (IsHidden(entryName) || !wanted(entryName))
            continue;
        struct stat info {};
        if (!StatPath(folder + entryName, info) || !KindAllowed(info, kinds))
            continue;
        if (!visit(entryName, info))
            return;
    }
}

bool FolderExists(const QString& nameWithSlash) {
    struct stat info {};
    return StatPath(nameWithSlash.size() > 1 ? nameWithSlash.chopped(1) : nameWithSlash, info) &&
           S_ISDIR(info.st_mode);
}

// A literal name: the file system decides whether it matches (so a case-insensitive
// file system finds it in any case); the stored spelling is the entry with the same
// inode and a name equal but for case. FUSE file systems (FAT and exFAT drivers) give
// each spelling its own inode number, so there the first name equal but for case is it.
QStringList SearchLiteral(const SplitName& split, EntryKinds kinds) {
    struct stat target {};
    if (IsHidden(split.last) || !StatPath(split.folder + split.last, target) ||
        !KindAllowed(target, kinds))
        return {};
    QString stored;
    QString firstButForCase;
    const auto sameButForCase = [&](const QString& entryName) {
        return entryName.compare(split.last, Qt::CaseInsensitive) == 0;
    };
    ForEachEntry(split.folder, kinds, sameButForCase,
                 [&](const QString& entryName, const struct stat& info) {
                     if (entryName == split.last) {
                         stored = entryName;
                         return false;
                     }
                     if (stored.isEmpty() && info.st_dev == target.st_dev &&
                         info.st_ino == target.st_ino)
                         stored = entryName;
                     if (firstButForCase.isEmpty())
                         firstButForCase = entryName;
                     return true;
                 });
    if (stored.isEmpty())
        stored = firstButForCase.isEmpty() ? split.last : firstButForCase;
    return {stored};
}

auto MatcherFor(const QString& pattern) {
    return [&pattern](const QString& entryName) { return MatchesWildcard(entryName, pattern); };
}

} // namespace

bool NamesNothing(const QString& name) {
    return name.isEmpty() || name.contains(QChar(u'\0'));
}

bool MatchesWildcard(QStringView name, QStringView pattern) {
    if (MatchGlob(name, pattern))
        return true;
    return pattern.endsWith(u".*") && !name.contains(u'.') && MatchGlob(name, pattern.chopped(2));
}

QStringList SearchDirectory(const QString& name, EntryKinds kinds) {
    if (NamesNothing(name))
        return {};
    if (name.endsWith(u'/')) {
        const bool counts = kinds == EntryKinds::FilesAndFolders && FolderExists(name);
        return counts ? QStringList{u"."_s} : QStringList{};
    }
    const SplitName split = Split(name);
    if (!HasWildcard(split.last))
        return SearchLiteral(split, kinds);
    QStringList found;
    ForEachEntry(split.folder, kinds, MatcherFor(split.last),
                 [&](const QString& entryName, const struct stat&) {
                     found.append(entryName);
                     return true;
                 });
    return found;
}

// The tests stop at the first match; a literal name needs no listing at all.
namespace {
bool Exists(const QString& name, EntryKinds kinds) {
    if (NamesNothing(name))
        return false;
    if (name.endsWith(u'/'))
        return kinds == EntryKinds::FilesAndFolders && FolderExists(name);
    const SplitName split = Split(name);
    if (!HasWildcard(split.last)) {
        struct stat info {};
        return !IsHidden(split.last) && StatPath(name, info) && KindAllowed(info, kinds);
    }
    bool found = false;
    ForEachEntry(split.folder, kinds, MatcherFor(split.last),
                 [&](const QString&, const struct stat&) {
                     found = true;
                     return false;
                 });
    return found;
}
} // namespace

bool ExistsAsFile(const QString& name) {
    return Exists(name, EntryKinds::Files);
}

bool ExistsAsFileOrFolder(const QString& name) {
    return Exists(name, EntryKinds::FilesAndFolders);
}

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath();
}

QString DataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
           ApplicationName();
}

QString ApplicationName() {
    return u"ぽむたろ"_s;
}

} // namespace Module1
