#include "slotsession.h"

#include "conflictcopies.h"
#include "existence.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;
using Module1::Outcome;

namespace SlotStore {

namespace {

// How long typing must pause before the unsaved texts are kept as drafts.
constexpr int kDraftDelayMs = 1000;

// Said of a slot file beyond what a read takes.
const QString kNeverOverwritten = u"。このファイルは上書きしません"_s;

// How the user is told about a slot's file: "スロット2 (data2.dat): why".
QString SlotFileProblem(int index, const QString& why) {
    return SlotLabel(index) + u" ("_s + SlotFileName(index) + u"): "_s + why;
}

// True when something, even a dangling link, stands at `path`.
bool SomethingStandsAt(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The session whose pending drafts are written when the process exits without returning
// from its event loop: Qt's X11 platform calls exit() when the X server goes away, and
// exit() runs the handlers registered with atexit() while the window still exists.
SlotSession* sessionAtExit = nullptr;

void KeepDraftsAtExit() {
    if (sessionAtExit)
        sessionAtExit->KeepPendingDraftsAtExit();
}

} // namespace

SlotSession::SlotSession(SessionView& view, QObject* parent, std::chrono::milliseconds replaceGrace)
    : QObject(parent), view_(view), draftTimer_(new QTimer(this)),
      watcher_(new QFileSystemWatcher(this)), conflictTimer_(new QTimer(this)) {
    draftTimer_->setSingleShot(true);
    draftTimer_->setInterval(kDraftDelayMs);
    connect(draftTimer_, &QTimer::timeout, this, [this] { (void)KeepDrafts(); });
    for (int i = 0; i < kSlotCount; ++i) {
        QTimer*& grace = graceTimers_[static_cast<size_t>(i)];
        grace = new QTimer(this);
        grace->setSingleShot(true);
        grace->setInterval(replaceGrace);
        connect(grace, &QTimer::timeout, this, [this, i] { EndGrace(i); });
    }
    conflictTimer_->setSingleShot(true);
    conflictTimer_->setInterval(0);
    connect(conflictTimer_, &QTimer::timeout, this, &SlotSession::OfferConflictCopies);
    // A conflict copy is a new entry of the folder: only a change there can bring one.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        TakeOutsideChanges();
        conflictTimer_->start();
    });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &SlotSession::TakeOutsideChanges);
    static const bool registered = std::atexit(KeepDraftsAtExit) == 0;
    if (registered)
        sessionAtExit = this;
}

SlotSession::~SlotSession() {
    if (sessionAtExit == this)
        sessionAtExit = nullptr;
}

QString SlotSession::Start() {
    QStringList notices;
    LoadSlots(notices);
    RestoreDrafts(notices);
    Watch();
    conflictTimer_->start();
    return notices.join(u"\n\n"_s);
}

void SlotSession::TextEdited() {
    draftTimer_->start();
}

std::array<QString, kSlotCount> SlotSession::Texts() const {
    std::array<QString, kSlotCount> texts;
    for (int i = 0; i < kSlotCount; ++i)
        texts[static_cast<size_t>(i)] = view_.SlotText(i);
    return texts;
}

void SlotSession::LoadSlots(QStringList& notices) {
    store_.Load();
    QStringList unreadable;
    for (int i = 0; i < kSlotCount; ++i) {
        const SlotFile& file = store_.File(i);
        view_.ShowSlotText(i, file.savedText);
        if (file.status == Module1::ReadStatus::Unreadable)
            unreadable << SlotFileProblem(i, file.tooBig ? file.error + kNeverOverwritten
                                                         : file.error);
    }
    if (!unreadable.isEmpty())
        notices << u"次のスロットのファイルを読み込めませんでした。空のまま表示します。"
                   u"そのスロットに入力しない限り、保存してもファイルはそのまま残します。\n\n"_s +
                       unreadable.join(u'\n');
}

// A draft that differs from its slot's file comes back as an unsaved edit; one that
// matches it is no longer needed. A draft made on an earlier version of the file (another
// program has changed it since) comes back too, and Save asks before writing over the file.
void SlotSession::RestoreDrafts(QStringList& notices) {
    if (!drafts_.Held()) {
        draftFailureTold_ = true; // this notice tells it
        notices << u"ほかのぽむたろのウィンドウが下書きを使っているため、このウィンドウの"
                   u"保存していない変更は下書きに残りません。"_s;
        return;
    }
    QStringList restored;
    QStringList onOlderFile;
    for (int i = 0; i < kSlotCount; ++i) {
        const std::optional<Draft> draft = drafts_.Read(i);
        if (!draft)
            continue;
        if (!store_.IsEdited(i, draft->text)) {
            drafts_.Remove(i);
            continue;
        }
        view_.ShowSlotText(i, draft->text);
        restored << SlotLabel(i);
        if (draft->base && *draft->base != Fingerprint(store_.File(i))) {
            store_.MarkEditOnOlderFile(i);
            onOlderFile << SlotLabel(i);
        }
    }
    draftTimer_->stop(); // what was just read is on disk already
    if (!restored.isEmpty())
        notices << u"保存していなかった変更を元に戻しました: "_s + restored.join(u'、') +
                       u"\nまだ保存されていません。"_s;
    if (!onOlderFile.isEmpty())
        notices << u"次のスロットのファイルは、変更を残したあとにほかのプログラムによって"
                   u"変更されています。保存するときに、どちらの内容を残すかお聞きします: "_s +
                       onOlderFile.join(u'、');
}

Outcome SlotSession::KeepDrafts() {
    draftTimer_->stop();
    QStringList failures;
    for (int i = 0; i < kSlotCount; ++i)
        if (const Outcome kept = drafts_.Keep(i, view_.SlotText(i), store_.File(i)); !kept)
            failures << SlotLabel(i) + u": "_s + kept.error;
    if (failures.isEmpty())
        return Outcome::Success();
    const QString why = u"保存していない変更を下書きとして残せません (フォルダー "_s +
                        DraftFolder() + u")。\n\n"_s + failures.join(u'\n');
    if (!draftFailureTold_) {
        draftFailureTold_ = true;
        view_.ShowNotice(why);
    }
    return Outcome::Failure(why);
}

void SlotSession::KeepPendingDraftsAtExit() {
    if (!draftTimer_->isActive())
        return;
    draftFailureTold_ = true; // no window can show anything now
    if (const Outcome kept = KeepDrafts(); !kept)
        std::fprintf(stderr, "%s\n", qUtf8Printable(kept.error));
}

void SlotSession::RemoveDrafts() {
    draftTimer_->stop();
    for (int i = 0; i < kSlotCount; ++i)
        drafts_.Remove(i);
}

// Saves replace files by rename, so the folder is watched as well as the files. Each
// file's watch is renewed after every change: a replaced file is a new file, and the
// watch on the old one would go on while any process holds the old one open.
void SlotSession::Watch() {
    const QString folder = Module1::DataFolder();
    if (!watcher_->files().isEmpty())
        watcher_->removePaths(watcher_->files());
    // The watcher looks at each path itself and leaves out, quietly, what is not there.
    QStringList wanted;
    if (!watcher_->directories().contains(folder))
        wanted << folder;
    for (int i = 0; i < kSlotCount; ++i)
        wanted << SlotPath(i);
    watcher_->addPaths(wanted);
}

// An unedited slot whose file another program changed shows the new text, as editors
// reload an unmodified file. Edited slots keep their text until Save asks. The watch is
// renewed first, so that a change made while the files are read is seen too.
void SlotSession::TakeOutsideChanges() {
    Watch();
    TakeChangedFiles();
}

void SlotSession::TakeChangedFiles() {
    QStringList unreadable;
    for (int i = 0; i < kSlotCount; ++i) {
        UpdateAbsence(i);
        if (AwaitsFile(i))
            continue; // it shows what it showed until its file is back or the grace ends
        const std::optional<QString> taken = store_.TakeOutsideChange(i, view_.SlotText(i));
        if (!taken)
            continue;
        view_.ShowSlotText(i, *taken);
        if (const SlotFile& file = store_.File(i); file.status == Module1::ReadStatus::Unreadable)
            unreadable << SlotFileProblem(i, file.error);
    }
    if (!unreadable.isEmpty())
        view_.ShowNotice(u"ほかのプログラムが変更した次のスロットのファイルを読み込めません。"
                         u"空のまま表示し、そのファイルはそのまま残します。\n\n"_s +
                         unreadable.join(u'\n'));
}

// A sync tool (Syncthing) replaces a slot file by removing it and renaming its new file
// into place. A file that comes back within the grace is one change of text: its slot
// never shows the empty moment between, and no one is told. One that stays away is gone.
// Notes whether the slot's file is away: a file newly away starts its grace, and one
// back ends it.
void SlotSession::UpdateAbsence(int index) {
    const auto slot = static_cast<size_t>(index);
    const bool away = store_.File(index).status != Module1::ReadStatus::Missing &&
                      !SomethingStandsAt(SlotPath(index));
    if (!away) {
        if (absence_[slot] == Absence::Grace)
            conflictTimer_->start(); // a copy of this slot waited for the slot's new text
        absence_[slot] = Absence::None;
        graceTimers_[slot]->stop();
        return;
    }
    if (absence_[slot] == Absence::None) {
        absence_[slot] = Absence::Grace;
        graceTimers_[slot]->start();
    }
}

void SlotSession::EndGrace(int index) {
    if (absence_[static_cast<size_t>(index)] == Absence::Grace)
        absence_[static_cast<size_t>(index)] = Absence::Gone;
    TakeOutsideChanges();
    conflictTimer_->start();
}

// Each conflict copy is asked about once in a session; one left for later, or one that
// could not go to the trash, is asked about again at the next start. A copy that comes
// while a question is open is offered after it.
void SlotSession::OfferConflictCopies() {
    if (offeringConflicts_ || busy_) {
        conflictsArrivedMeanwhile_ = true; // asked once the question or Save is done
        return;
    }
    offeringConflicts_ = true;
    do {
        conflictsArrivedMeanwhile_ = false;
        // A sync tool makes a conflict copy by renaming the slot file aside and then
        // puts the other text in its place: the question waits for that text. The copy
        // may be newer than the watch's last report, so the slot files are read first.
        for (const ConflictCopy& copy : FindConflictCopies()) {
            if (conflictCopiesAsked_.contains(copy.name))
                continue;
            TakeChangedFiles();
            if (!AwaitsFile(copy.index))
                OfferConflictCopy(copy);
        }
    } while (conflictsArrivedMeanwhile_);
    offeringConflicts_ = false;
}

// The copy goes to the trash only once the user has chosen, so that even a wrong choice
// loses nothing.
void SlotSession::OfferConflictCopy(const ConflictCopy& copy) {
    conflictCopiesAsked_.insert(copy.name);
    const Module1::FileContent content = ReadConflictCopy(copy);
    if (content.status == Module1::ReadStatus::Missing)
        return; // removed meanwhile (on the other computer, and synced here)
    if (content.status == Module1::ReadStatus::Unreadable) {
        view_.ShowNotice(SlotLabel(copy.index) + u" のもうひとつのテキスト ("_s + copy.name +
                         u") を読み込めません: "_s + content.error +
                         u"\nそのファイルはそのまま残します。"_s);
        return;
    }
    switch (view_.AskAboutConflictCopy(copy.index, view_.SlotText(copy.index), content.decoded.text,
                                       copy.name)) {
    case SessionView::ConflictAnswer::Later:
        return;
    case SessionView::ConflictAnswer::TakeCopyText:
        view_.ShowSlotText(copy.index, content.decoded.text);
        TextEdited(); // an unsaved edit like any other: kept as a draft, written by Save
        break;
    case SessionView::ConflictAnswer::KeepSlotText:
        break;
    }
    if (const Outcome trashed = TrashConflictCopy(copy);
        !trashed && SomethingStandsAt(Module1::DataFolder() + u'/' + copy.name))
        view_.ShowNotice(SlotLabel(copy.index) + u" のもうひとつのテキスト ("_s + copy.name +
                         u") をごみ箱に移せませんでした: "_s + trashed.error +
                         u"\nそのファイルはそのまま残します。"_s);
}

bool SlotSession::HasUnsavedEdits() const {
    for (int i = 0; i < kSlotCount; ++i)
        if (store_.IsEdited(i, view_.SlotText(i)))
            return true;
    return false;
}

// Nothing else is asked while Save or a close runs, nor does a slot change under it: a
// conflict copy that comes meanwhile waits until they are done.
void SlotSession::EndBusy() {
    busy_ = false;
    if (conflictsArrivedMeanwhile_)
        conflictTimer_->start();
}

bool SlotSession::Save() {
    const bool wasBusy = std::exchange(busy_, true);
    const bool saved = SaveSlots();
    if (!wasBusy)
        EndBusy();
    return saved;
}

bool SlotSession::SaveSlots() {
    store_.EncodeAhead(Texts()); // first: what follows overlaps it
    const bool haveFolder = Store::PrepareFolder();
    TakeChangedFiles(); // the watch is renewed once the files are written
    QStringList failures;
    for (int i = 0; i < kSlotCount; ++i) {
        const SaveResult result =
            haveFolder ? SaveSlot(i)
                       : SaveResult::Failed(u"フォルダー "_s + Module1::DataFolder() +
                                            u" を作成できません"_s);
        view_.ShowSaveOutcome(result.saved == Saved::Written);
        if (result.saved == Saved::Failed)
            failures << SlotFileProblem(i, result.error);
    }
    store_.StopEncodingAhead();
    (void)KeepDrafts(); // a failure is told by itself
    Watch();
    if (!failures.isEmpty())
        view_.ShowNotice(
            u"次のスロットを保存できませんでした。テキストはそのまま残っています。\n\n"_s +
            failures.join(u'\n'));
    return failures.isEmpty() && !HasUnsavedEdits();
}

SaveResult SlotSession::SaveSlot(int index) {
    // Its file is being replaced (removed, the new one not yet renamed into place): what
    // arrives is another program's change, never written over unseen. The next Save asks.
    if (absence_[static_cast<size_t>(index)] == Absence::Grace &&
        store_.IsEdited(index, view_.SlotText(index)))
        return SaveResult::Failed(u"ほかのプログラムがファイルを置き換えている途中です。"
                                  u"少し待ってから、もう一度保存してください"_s);
    if (const SlotFile& file = store_.File(index);
        file.tooBig && store_.IsEdited(index, view_.SlotText(index)))
        return SaveResult::Failed(file.error + kNeverOverwritten);
    SaveAction action = store_.PlanSave(index, view_.SlotText(index));
    if (action == SaveAction::AskWhichToKeep) {
        switch (view_.AskWhichToKeep(index)) {
        case SessionView::Keep::WindowText:
            action = SaveAction::WriteText;
            break;
        case SessionView::Keep::FileText:
            view_.ShowSlotText(index, store_.TakeFile(index));
            return SaveResult::LeftAlone();
        case SessionView::Keep::Both:
            return SaveResult::LeftAlone(); // both stay as they are
        }
    }
    return store_.Save(index, action, view_.SlotText(index));
}

bool SlotSession::Close() {
    const bool wasBusy = std::exchange(busy_, true);
    const bool closes = SettleEditsBeforeClose();
    if (!wasBusy)
        EndBusy();
    return closes;
}

bool SlotSession::SettleEditsBeforeClose() {
    // Qt closes the windows when the session manager ends the program: it was asked.
    switch (endAnswer_) {
    case EndAnswer::DiscardDrafts:
        RemoveDrafts();
        return true;
    case EndAnswer::KeepDrafts:
        (void)KeepDrafts();
        return true;
    case EndAnswer::None:
        break;
    }
    if (HasUnsavedEdits()) {
        switch (view_.AskToSaveEdits()) {
        case SessionView::CloseAnswer::Save:
            if (!Save())
                return false; // a failed save keeps the window open
            break;
        case SessionView::CloseAnswer::Discard:
            break;
        case SessionView::CloseAnswer::Cancel:
            return false;
        }
    }
    // Saved, discarded or never edited: no draft is left for the next start.
    RemoveDrafts();
    return true;
}

void SlotSession::AnswerSessionEnd(SessionEnd& session) {
    (void)KeepDrafts();
    endAnswer_ = EndAnswer::KeepDrafts;
    if (!HasUnsavedEdits() || !session.AllowsInteraction())
        return; // the drafts keep the edits for the next start
    switch (view_.AskToSaveEdits()) {
    case SessionView::CloseAnswer::Save:
        if (Save())
            return;
        break; // what could not be saved is still in the window
    case SessionView::CloseAnswer::Discard:
        RemoveDrafts();
        endAnswer_ = EndAnswer::DiscardDrafts;
        return;
    case SessionView::CloseAnswer::Cancel:
        break;
    }
    endAnswer_ = EndAnswer::None;
    session.Cancel();
}

void SlotSession::SaveState() {
    if (endAnswer_ != EndAnswer::DiscardDrafts)
        (void)KeepDrafts();
}

Outcome SlotSession::EndBySignal() {
    return KeepDrafts();
}

} // namespace SlotStore
