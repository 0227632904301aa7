#include "folders.h"

#include "existence.h"
#include "paths.h"
#include "posix.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace Module1 {
namespace {

// The 16-bit "true" that asks the user.
constexpr qint16 kAskUser = -1;

QByteArray SystemName(const QString& path) {
    return QFile::encodeName(path);
}

// The existence test in its folder form: holds exactly when the folder itself exists,
// hidden or not, whatever wildcard characters its name holds (a file does not count).
bool PathIsFolder(const QString& path) {
    return !NamesNothing(path) && ExistsAsFileOrFolder(AddBackslash(path));
}

// Makes the one folder `path`; its parent must exist.
bool MakeOneFolder(const QString& path) {
    return !NamesNothing(path) && ::mkdir(SystemName(path).constData(), 0777) == 0;
}

// Makes every missing folder along `path` (which ends with "/"), from the first level
// down. A level that cannot be made is noted and the walk goes on with the next one.
bool MakeEveryLevel(const QString& path) {
    bool failed = false;
    const qsizetype end = path.size();
    qsizetype from = 0;
    while (from < end) {
        const qsizetype slash = path.indexOf(u'/', from);
        if (slash < 0)
            break;
        const QString level = path.left(slash + 1);
        if (!PathIsFolder(level) && !MakeOneFolder(level))
            failed = true;
        from = level.size() + 1;
    }
    return !failed;
}

// Message boxes need a widget application and its own thread; elsewhere none can be
// shown, and the box counts as unanswered.
bool CanShowBoxes() {
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    if (!CanShowBoxes())
        return QMessageBox::NoButton;
    QMessageBox box(icon, title, text, buttons, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // a path is shown as it is, never as markup
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool UserAgreesToMake(const QString& path) {
    const QString text = u"フォルダ \""_s + path + u"\" は存在しません。\n作成しますか？"_s;
    return ShowBox(QMessageBox::Question, u"フォルダ作成"_s, text,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void TellFolderNotMade(const QString& path) {
    const QString text = u"フォルダ \""_s + path + u"\" の作成に失敗しました"_s;
    ShowBox(QMessageBox::Warning, u"エラー"_s, text, QMessageBox::Ok, QMessageBox::Ok);
}

Outcome Refusal(const QString& folder, const QString& why) {
    return Outcome::Failure(u"フォルダ \""_s + folder + u"\" は削除できません（"_s + why + u"）"_s);
}

// A failure that says why when the folder can never be removed, checked before anything
// in it is deleted: removing it would fail after its files were gone, or would act on
// another folder.
Outcome CheckRemovable(const QString& folder) {
    QString name = folder;
    while (name.endsWith(u'/'))
        name.chop(1);
    if (name.isEmpty())
        return Refusal(folder, u"ルートフォルダです"_s);
    const QString last = name.mid(name.lastIndexOf(u'/') + 1);
    if (last == u"."_s || last == u".."_s)
        return Refusal(folder, u"「.」や「..」では指定できません"_s);
    struct stat self {};
    if (::lstat(SystemName(name).constData(), &self) != 0)
        return Outcome::Success(); // removing it reports why
    if (S_ISLNK(self.st_mode))
        return Refusal(folder, u"シンボリックリンクです"_s);
    struct stat parent {};
    if (!S_ISDIR(self.st_mode) || ::stat(SystemName(name + u"/.."_s).constData(), &parent) != 0)
        return Outcome::Success();
    if (parent.st_dev != self.st_dev || parent.st_ino == self.st_ino)
        return Refusal(folder, u"マウントポイントです"_s);
    return Outcome::Success();
}

// Deletes the folder's own non-hidden files, stopping at the first that cannot be
// deleted. A symbolic link is removed as a link; subfolders are left alone.
Outcome DeleteOwnFiles(const QString& folder) {
    const QString base = folder + u'/';
    const QStringList names = SearchDirectory(base + u"*.*"_s, EntryKinds::Files);
    for (const QString& name : names) {
        const QString file = base + name;
        if (::unlink(SystemName(file).constData()) != 0)
            return Outcome::Failure(u"ファイル \""_s + file + u"\" を削除できませんでした（"_s +
                                    ErrnoText(errno) + u"）"_s);
    }
    return Outcome::Success();
}

Outcome RemoveEmptyFolder(const QString& folder) {
    if (::rmdir(SystemName(folder).constData()) == 0)
        return Outcome::Success();
    return Outcome::Failure(u"フォルダ \""_s + folder + u"\" を削除できませんでした（"_s +
                            ErrnoText(errno) + u"）"_s);
}

} // namespace

bool EnsureFolder(QString& path, qint16 ask) {
    if (PathIsFolder(path))
        return true;
    if (ask == kAskUser && !UserAgreesToMake(path))
        return false;
    if (MakeOneFolder(path))
        return true;
    // The parents are missing: make every level, the caller's path gaining its "/".
    if (!path.endsWith(u'/'))
        path += u'/';
    const bool made = MakeEveryLevel(path);
    if (!made && ask == kAskUser)
        TellFolderNotMade(path);
    return made;
}

Outcome RemoveFolder(QString path) {
    // Like every existence test, this one passes over hidden names: a hidden folder is
    // removed only when named with its final "/".
    if (!ExistsAsFileOrFolder(path))
        return Outcome::Success();
    if (path.endsWith(u'/'))
        path.chop(1);
    if (Outcome removable = CheckRemovable(path); !removable)
        return removable;
    if (ExistsAsFile(path + u"/*.*"_s)) {
        if (Outcome deleted = DeleteOwnFiles(path); !deleted)
            return deleted;
    }
    return RemoveEmptyFolder(path);
}

} // namespace Module1
