#pragma once

#include "drafts.h"
#include "outcome.h"
#include "slotstore.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <array>
#include <chrono>

class QFileSystemWatcher;
class QTimer;

namespace SlotStore {

struct ConflictCopy;

// What a session needs of the window that shows the six slots: their texts, the status
// field and the questions. The window shows; the session decides.
class SessionView {
public:
    // Which text stays when both the slot and its file changed.
    enum class Keep { WindowText, FileText, Both };
    // What becomes of unsaved edits when the window closes.
    enum class CloseAnswer { Save, Discard, Cancel };
    // What becomes of a conflict copy (another computer's text of the slot, kept beside
    // the slot file by a sync tool): the slot keeps its text, takes the copy's text as an
    // unsaved edit, or the user decides at a later start.
    enum class ConflictAnswer { KeepSlotText, TakeCopyText, Later };

    virtual ~SessionView() = default;
    [[nodiscard]] virtual QString SlotText(int index) const = 0;
    virtual void ShowSlotText(int index, const QString& text) = 0;
    // Each slot's outcome of a Save in turn, slot 6's last: written or not (a file left
    // alone on purpose counts as not written).
    virtual void ShowSaveOutcome(bool written) = 0;
    [[nodiscard]] virtual Keep AskWhichToKeep(int index) = 0;
    [[nodiscard]] virtual CloseAnswer AskToSaveEdits() = 0;
    // Shows both texts of slot `index`: the slot's and the conflict copy's (`copyName`
    // in the data folder), and asks which the slot keeps.
    [[nodiscard]] virtual ConflictAnswer AskAboutConflictCopy(int index, const QString& slotText,
                                                              const QString& copyText,
                                                              const QString& copyName) = 0;
    // A message that does not wait for an answer.
    virtual void ShowNotice(const QString& text) = 0;
};

// A session manager that asks the program to save its state before the session ends.
class SessionEnd {
public:
    virtual ~SessionEnd() = default;
    // Waits for the manager's turn to ask the user; false when the user may not be asked.
    [[nodiscard]] virtual bool AllowsInteraction() = 0;
    // Asks the manager to stop the session's end.
    virtual void Cancel() = 0;
};

// The six slots between the window and the disk, without any widget: the Save protocol,
// the watch on the slot files, the drafts of unsaved texts, and how the window ends.
//
// Unsaved texts are kept as drafts a moment after typing stops and come back at the
// next start; a session's end or an end signal keeps them. Changes that other programs
// make to the slot files are taken into unedited slots and never written over unseen.
// Pending drafts are also written when the process exits from within the event loop
// (Qt's X11 platform exits so when the X connection breaks).
class SlotSession : public QObject {
    Q_OBJECT

public:
    // How long a slot file may be away and still count as replaced rather than gone: a
    // sync tool replaces a file by removing it and renaming its new one into place.
    static constexpr std::chrono::milliseconds kReplaceGrace{1000};

    explicit SlotSession(SessionView& view, QObject* parent = nullptr,
                         std::chrono::milliseconds replaceGrace = kReplaceGrace);
    ~SlotSession() override;
    SlotSession(const SlotSession&) = delete;
    SlotSession& operator=(const SlotSession&) = delete;

    // Fills the six slots, brings back the drafts of unsaved texts and starts watching
    // the slot files. What the user is told once the window shows; empty for nothing.
    // Conflict copies found then, or later while the watch runs, are offered to the user
    // from the event loop, one after another.
    [[nodiscard]] QString Start();

    // A slot's text changed: its draft is written once typing pauses.
    void TextEdited();

    // Writes the six slot files. False when any could not be written (the user is told
    // which and why, and the texts stay in the window) or an edit stays unsaved because
    // the user chose to keep both it and another program's change.
    [[nodiscard]] bool Save();

    // True when a slot's text differs from what was last loaded or saved.
    [[nodiscard]] bool HasUnsavedEdits() const;

    // True while the slot's file is away within the grace: being replaced, not gone.
    [[nodiscard]] bool AwaitsFile(int index) const {
        return absence_[static_cast<size_t>(index)] == Absence::Grace;
    }

    // The user closes the window: true when it may close. Asks about unsaved edits
    // unless the session's end has settled them; no draft outlives a normal close.
    [[nodiscard]] bool Close();

    // The session is ending: keeps the drafts; when there are unsaved edits and the user
    // may be asked, asks whether to save them, and stops the session's end on キャンセル.
    void AnswerSessionEnd(SessionEnd& session);
    // The session manager saves the program's state: the drafts stay unless discarded.
    void SaveState();
    // An end signal: the drafts keep every unsaved text. A failure says which could not
    // be kept, and why.
    [[nodiscard]] Module1::Outcome EndBySignal();

    // Brings every slot's draft up to its text now; the first failure is told once.
    [[nodiscard]] Module1::Outcome KeepDrafts();
    // The process exits without returning from its event loop: writes the drafts that
    // typing left pending, without showing anything (a failure goes to standard error).
    void KeepPendingDraftsAtExit();

private:
    void LoadSlots(QStringList& notices);
    void RestoreDrafts(QStringList& notices);
    void RemoveDrafts();
    void Watch();
    void TakeOutsideChanges();
    // As TakeOutsideChanges, with the watch left as it is (Save renews it at its end).
    void TakeChangedFiles();
    void UpdateAbsence(int index);
    void EndGrace(int index);
    void OfferConflictCopies();
    bool SaveSlots();
    // The close itself, with Close's answer: asks about unsaved edits unless the
    // session's end has settled them.
    [[nodiscard]] bool SettleEditsBeforeClose();
    void EndBusy();
    void OfferConflictCopy(const ConflictCopy& copy);
    SaveResult SaveSlot(int index);
    [[nodiscard]] std::array<QString, kSlotCount> Texts() const;

    // What the session manager's save request settled: once the session ends, the
    // window closes without asking again, and the drafts stay or go as answered.
    enum class EndAnswer { None, KeepDrafts, DiscardDrafts };

    SessionView& view_;
    Store store_;
    Drafts drafts_;
    QTimer* draftTimer_ = nullptr;          // runs from each keystroke until typing stops
    QFileSystemWatcher* watcher_ = nullptr; // the data folder and the slot files
    EndAnswer endAnswer_ = EndAnswer::None;
    bool draftFailureTold_ = false;

    // A slot file that was there and is not: within the grace it is expected back (its
    // slot shows what it showed and Save leaves it alone); after it, it is gone.
    enum class Absence { None, Grace, Gone };
    std::array<Absence, kSlotCount> absence_{};
    std::array<QTimer*, kSlotCount> graceTimers_{};
    QTimer* conflictTimer_ = nullptr;   // offers conflict copies once the event loop runs
    QSet<QString> conflictCopiesAsked_; // asked (or told of) in this session
    bool offeringConflicts_ = false;
    bool busy_ = false; // Save or a close runs, perhaps inside a question
    bool conflictsArrivedMeanwhile_ = false;
};

} // namespace SlotStore
