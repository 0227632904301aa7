#include "conflictcopies.h"

#include "existence.h"
#include "slotstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace SlotStore {

namespace {

// Syncthing: STEM.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.EXT, where DEVICE is the first
// seven characters (base32: A-Z, 2-7) of the winning device's ID. Nextcloud's desktop
// client: "STEM (conflicted copy YYYY-MM-DD HHMMSS).EXT", and, where the server takes
// conflict copies in too, "STEM (conflicted copy USER YYYY-MM-DD HHMMSS).EXT" with the
// user's display name as the client writes it into a file name: never a parenthesis (it
// writes "_" for one), a slash, any of \ : * ? " < > |, nor a control or format
// character; a name left empty so still has its space.
const QRegularExpression& ConflictNamePattern() {
    // Whole name only ("$" would let a final line feed through), ASCII digits only ("\d"
    // takes every script's digits).
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        uR"(data([1-6])(?:\.sync-conflict-[0-9]{8}-[0-9]{6}-[A-Z2-7]{7})"
        uR"(| \(conflicted copy (?:[^()/\\:*?"<>|\p{Cc}\p{Cf}]* )?)"
        uR"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{6}\))\.dat)"_s));
    return pattern;
}

// True when the name goes on from "dataN" as a conflict copy's does. Only such a name is
// matched against the pattern, so the slot files themselves (all a folder holds at most
// starts) never make the program compile it: PCRE2 and its compiled pattern cost about
// half a megabyte.
bool MayBeConflictCopy(QStringView fileName) {
    constexpr qsizetype kStem = 5; // "dataN"
    if (fileName.size() <= kStem || !fileName.startsWith(u"data"_s) || fileName[4] < u'1' ||
        fileName[4] > u'6')
        return false;
    const QStringView rest = fileName.sliced(kStem);
    return rest.startsWith(u".sync-conflict-"_s) || rest.startsWith(u" (conflicted copy "_s);
}

QString CopyPath(const ConflictCopy& copy) {
    return Module1::DataFolder() + u'/' + copy.name;
}

// Makes the home trash ($XDG_DATA_HOME/Trash with its "files" and "info") where it is
// missing: Qt 6.4, when it cannot set it up itself, moves the file into "files" under the
// working folder instead. False when it cannot be made.
bool PrepareHomeTrash() {
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash"_s;
    constexpr QFile::Permissions kOwnerOnly =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString& folder : {trash, trash + u"/files"_s, trash + u"/info"_s})
        if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder, kOwnerOnly))
            return false;
    return true;
}

// True when `path` lies in the "files" folder of a desktop trash: the home trash
// ($XDG_DATA_HOME/Trash) or a volume's (.Trash/UID or .Trash-UID at its top).
bool IsInATrash(const QString& path) {
    if (!QDir::isAbsolutePath(path))
        return false;
    QDir folder = QFileInfo(path).dir();
    if (folder.dirName() != u"files"_s || !folder.cdUp())
        return false;
    const QString trash = folder.dirName();
    if (trash == u"Trash"_s || trash.startsWith(u".Trash-"_s))
        return true;
    return folder.cdUp() && folder.dirName() == u".Trash"_s;
}

} // namespace

std::optional<int> ConflictCopySlot(QStringView fileName) {
    if (!MayBeConflictCopy(fileName))
        return std::nullopt;
    const QRegularExpressionMatch match = ConflictNamePattern().match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.capturedView(1).toInt() - 1;
}

std::vector<ConflictCopy> FindConflictCopies() {
    const QStringList entries =
        QDir(Module1::DataFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::vector<ConflictCopy> copies;
    for (const QString& entry : entries)
        if (const std::optional<int> index = ConflictCopySlot(entry))
            copies.push_back({*index, entry});
    std::sort(copies.begin(), copies.end(), [](const ConflictCopy& a, const ConflictCopy& b) {
        return a.index != b.index ? a.index < b.index : a.name < b.name;
    });
    return copies;
}

Module1::FileContent ReadConflictCopy(const ConflictCopy& copy) {
    const QString path = CopyPath(copy);
    if (QFileInfo(path).isSymLink()) { // never read what a link names elsewhere
        Module1::FileContent link;
        link.status = Module1::ReadStatus::Unreadable;
        link.error = u"通常のファイルではありません"_s;
        return link;
    }
    return Module1::ReadFileContent(path);
}

Module1::Outcome TrashConflictCopy(const ConflictCopy& copy) {
    if (!PrepareHomeTrash())
        return Module1::Outcome::Failure(u"ごみ箱のフォルダーを用意できません"_s);
    const QString path = CopyPath(copy);
    QFile file(path);
    if (!file.moveToTrash())
        return Module1::Outcome::Failure(file.errorString());
    const QString inTrash = file.fileName();
    if (IsInATrash(inTrash))
        return Module1::Outcome::Success();
    // Should Qt still have put it anywhere but a trash (see PrepareHomeTrash), it goes
    // back where the user keeps it.
    const QFileInfo moved(inTrash);
    if (!QFile::rename(moved.absoluteFilePath(), path))
        return Module1::Outcome::Failure(u"ごみ箱のフォルダーを用意できず、ファイルは "_s +
                                         moved.absoluteFilePath() + u" に移りました"_s);
    QFile::remove(moved.dir().absoluteFilePath(u"../info/"_s + moved.fileName() + u".trashinfo"_s));
    return Module1::Outcome::Failure(u"ごみ箱のフォルダーを用意できません"_s);
}

} // namespace SlotStore
