#include "conflictcopies.h"

#include "existence.h"
#include "slotstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace SlotStore {

namespace {

// Syncthing: STEM.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.EXT, where DEVICE is the first
// seven characters (base32: A-Z, 2-7) of the winning device's ID. Nextcloud:
// "STEM (conflicted copy YYYY-MM-DD HHMMSS).EXT".
const QRegularExpression& ConflictNamePattern() {
    static const QRegularExpression pattern(
        uR"(^data([1-6])(?:\.sync-conflict-\d{8}-\d{6}-[A-Z2-7]{7}| \(conflicted copy \d{4}-\d{2}-\d{2} \d{6}\))\.dat$)"_s);
    return pattern;
}

QString CopyPath(const ConflictCopy& copy) {
    return Module1::DataFolder() + u'/' + copy.name;
}

} // namespace

std::optional<int> ConflictCopySlot(QStringView fileName) {
    const QRegularExpressionMatch match = ConflictNamePattern().matchView(fileName);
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
    QFile file(CopyPath(copy));
    if (file.moveToTrash())
        return Module1::Outcome::Success();
    return Module1::Outcome::Failure(file.errorString());
}

} // namespace SlotStore
