#pragma once

#include "drafts.h"
#include "outcome.h"
#include "slotstore.h"

#include <QObject>
#include <QString>
#include <array>

class QFileSystemWatcher;
class QTimer;

namespace SlotStore {

// What a session needs of the window that shows the six slots: their texts, the status
// field and the questions. The window shows; the session decides.
class SessionView {
public:
    // Which text stays when both the slot and its file changed.
    enum class Keep { WindowText, FileText, Both };
    // What becomes of unsaved edits when the window closes.
    enum class CloseAnswer { Save, Discard, Cancel };

    virtual ~SessionView() = default;
    [[nodiscard]] virtual QString SlotText(int index) const = 0;
    virtual void ShowSlotText(int index, const QString& text) = 0;
    // Each slot's outcome of a Save in turn, slot 6's last: written or not (a file left
    // alone on purpose counts as not written).
    virtual void ShowSaveOutcome(bool written) = 0;
    [[nodiscard]] virtual Keep AskWhichToKeep(int index) = 0;
    [[nodiscard]] virtual CloseAnswer AskToSaveEdits() = 0;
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
    explicit SlotSession(SessionView& view, QObject* parent = nullptr);
    ~SlotSession() override;
    SlotSession(const SlotSession&) = delete;
    SlotSession& operator=(const SlotSession&) = delete;

    // Fills the six slots, brings back the drafts of unsaved texts and starts watching
    // the slot files. What the user is told once the window shows; empty for nothing.
    [[nodiscard]] QString Start();

    // A slot's text changed: its draft is written once typing pauses.
    void TextEdited();

    // Writes the six slot files. False when any could not be written (the user is told
    // which and why, and the texts stay in the window) or an edit stays unsaved because
    // the user chose to keep both it and another program's change.
    [[nodiscard]] bool Save();

    // True when a slot's text differs from what was last loaded or saved.
    [[nodiscard]] bool HasUnsavedEdits() const;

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
};

} // namespace SlotStore
