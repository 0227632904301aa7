#include "drafts.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace SlotStore {

namespace {

constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes the draft folder when needed and keeps it private; false when it cannot be.
bool MakePrivateFolder() {
    const QString folder = DraftFolder();
    return QDir().mkpath(folder) && QFile::setPermissions(folder, kPrivateFolder);
}

} // namespace

QString DraftFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) // unset, empty or relative: the default
        state = QDir::homePath() + u"/.local/state"_s;
    return state + u"/ぽむたろ"_s;
}

QString DraftPath(int index) {
    return DraftFolder() + u"/draft"_s + QString::number(index + 1) + u".txt"_s;
}

std::optional<QString> Drafts::Read(int index) {
    QFile file(DraftPath(index));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString text = QString::fromUtf8(file.readAll());
    onDisk_[static_cast<size_t>(index)] = text;
    return text;
}

bool Drafts::Keep(int index, const QString& text, const QString& savedText) {
    if (DecideDraft(text, savedText) == DraftAction::Remove) {
        Remove(index);
        return true;
    }
    if (const auto& onDisk = onDisk_[static_cast<size_t>(index)]; onDisk && SameText(*onDisk, text))
        return true;
    return Write(index, text);
}

void Drafts::Remove(int index) {
    QFile::remove(DraftPath(index));
    onDisk_[static_cast<size_t>(index)].reset();
}

bool Drafts::Write(int index, const QString& text) {
    if (!MakePrivateFolder())
        return false;
    QSaveFile file(DraftPath(index));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kPrivateFile))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    onDisk_[static_cast<size_t>(index)] = text;
    return true;
}

} // namespace SlotStore
