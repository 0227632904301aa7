#include "drafts.h"

#include "existence.h"
#include "wholefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <fcntl.h>
#include <sys/file.h>

using namespace Qt::Literals::StringLiterals;
using Module1::Outcome;
using Module1::ReadStatus;

namespace SlotStore {

namespace {

constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

constexpr QByteArrayView kHeader = "#pomutaro-draft base=";
// A draft holds one slot's text in UTF-8 (up to three bytes a character) and its header.
constexpr qsizetype kLargestDraft = 3 * Module1::kLargestFileRead + 4096;

// Makes the draft folder when needed and keeps it private; false when it cannot be.
bool MakePrivateFolder() {
    const QString folder = DraftFolder();
    return QDir().mkpath(folder) && QFile::setPermissions(folder, kPrivateFolder);
}

// The draft folder's lock, held until the descriptor closes; invalid when another
// process holds it or the folder cannot be had.
Module1::UniqueFd LockDrafts() {
    if (!MakePrivateFolder())
        return {};
    const QByteArray path = QFile::encodeName(DraftFolder() + u"/drafts.lock"_s);
    Module1::UniqueFd fd(
        ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd)
        return {};
    const int result =
        Module1::RetryOnInterrupt([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); });
    return result == 0 ? std::move(fd) : Module1::UniqueFd();
}

} // namespace

QString DraftFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) // unset, empty or relative: the default
        state = QDir::homePath() + u"/.local/state"_s;
    return state + u'/' + Module1::ApplicationName();
}

QString DraftPath(int index) {
    return DraftFolder() + u"/draft"_s + QString::number(index + 1) + u".txt"_s;
}

QByteArray Fingerprint(const SlotFile& file) {
    switch (file.status) {
    case ReadStatus::Missing:
        return "missing";
    case ReadStatus::Unreadable:
        return "unreadable";
    case ReadStatus::Loaded:
        break;
    }
    return QByteArray::number(file.bytes.size()) + ':' +
           QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray DraftBytes(const QString& text, const QByteArray& base) {
    return kHeader.toByteArray() + base + '\n' + text.toUtf8();
}

Draft ParseDraft(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (!bytes.startsWith(kHeader) || end < 0)
        return {QString::fromUtf8(bytes), std::nullopt};
    return {QString::fromUtf8(QByteArrayView(bytes).sliced(end + 1)),
            bytes.mid(kHeader.size(), end - kHeader.size())};
}

// The window that holds the drafts clears what draft writes killed midway left beside
// them ("draft1.txt.XXXXXX"); no other process writes drafts meanwhile.
Drafts::Drafts() : lock_(LockDrafts()) {
    if (!Held())
        return;
    QStringList names;
    for (int i = 0; i < kSlotCount; ++i)
        names << QFileInfo(DraftPath(i)).fileName();
    Module1::RemoveStaleTemporaryFiles(DraftFolder(), names);
}

std::optional<Draft> Drafts::Read(int index) {
    if (!Held())
        return std::nullopt;
    const Module1::FileContent content = Module1::ReadFileBytes(DraftPath(index), kLargestDraft);
    if (content.status != ReadStatus::Loaded)
        return std::nullopt;
    Draft draft = ParseDraft(content.bytes);
    onDisk_[static_cast<size_t>(index)] = draft.text;
    return draft;
}

Outcome Drafts::Keep(int index, const QString& text, const SlotFile& file) {
    if (DecideDraft(text, file.savedText) == DraftAction::Remove) {
        Remove(index);
        return Outcome::Success();
    }
    if (const auto& onDisk = onDisk_[static_cast<size_t>(index)]; onDisk && SameText(*onDisk, text))
        return Outcome::Success();
    return Write(index, text, file);
}

void Drafts::Remove(int index) {
    auto& onDisk = onDisk_[static_cast<size_t>(index)];
    if (!Held() || !onDisk)
        return; // only a draft that this window read or wrote, and holds
    QFile::remove(DraftPath(index));
    onDisk.reset();
}

Outcome Drafts::Write(int index, const QString& text, const SlotFile& file) {
    if (!Held())
        return Outcome::Failure(u"ほかのぽむたろのウィンドウが下書きを使っています"_s);
    if (!MakePrivateFolder())
        return Outcome::Failure(u"フォルダーを作成できません"_s);
    Outcome written = Module1::WriteFileContent(
        DraftPath(index), DraftBytes(text, BaseOf(index, file)), kPrivateFile);
    if (written)
        onDisk_[static_cast<size_t>(index)] = text;
    return written;
}

// The fingerprint is made once for each version of the file: a big slot's hash is not
// made again for every pause in typing.
const QByteArray& Drafts::BaseOf(int index, const SlotFile& file) {
    std::optional<Base>& base = bases_[static_cast<size_t>(index)];
    const bool same =
        base && base->status == file.status && base->bytes.size() == file.bytes.size() &&
        (base->bytes.constData() == file.bytes.constData() || base->bytes == file.bytes);
    if (!same)
        base = Base{file.bytes, file.status, Fingerprint(file)};
    return base->fingerprint;
}

} // namespace SlotStore
