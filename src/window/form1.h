#pragma once

#include "drafts.h"
#include "slotstore.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <array>

class EndSignals;
class QAction;
class QFileSystemWatcher;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class SlotEdit;

// The program's one window: six one-line text slots, each with a "←" button that puts
// the slot's text on the clipboard, a hidden status field `Textuso`, and the menus
// ふぁいる (せーぶ, とじる) and せってい (いちばん上).
//
// Unsaved texts are kept as drafts a moment after typing stops and come back at the next
// start; a session's end or an end signal stores the placement and keeps the drafts.
// Changes that other programs make to the slot files are taken into unedited slots and
// never written over unseen.
//
// The handlers carry the names of the events they answer. Those with Japanese names are
// ordinary member functions connected by function pointer: moc drops non-ASCII names.
class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);

    // What the window needs of a session manager that asks the program to save its state
    // before the session ends.
    class SessionEnd {
    public:
        virtual ~SessionEnd() = default;
        // Waits for the manager's turn to ask the user; false when the user may not be
        // asked now.
        virtual bool AllowsInteraction() = 0;
        // Asks the manager to stop the session's end.
        virtual void Cancel() = 0;
    };

    // Start, before the first show: restores the placement, fills the six slots, brings
    // back the drafts of unsaved texts and starts watching the slot files.
    void Form_Load();
    // Every close: stores the placement.
    void Form_Unload();

    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void せーぶ_Click();
    void とじる_Click();
    void いちばん上_Click();

    // Puts the text of "MAIL.txt" in the data folder on the clipboard, through Textuso.
    void CopyMailText();

    // Writes the six slot files. False when any could not be written (the user is told
    // which and why, and the texts stay in the window) or an edit stays unsaved because
    // the user chose to keep both it and another program's change.
    bool SaveSlots();

    // The session is ending: stores the placement and keeps the drafts; when there are
    // unsaved edits and the user may be asked, asks whether to save them, and stops the
    // session's end on キャンセル.
    void AnswerSessionEnd(SessionEnd& session);

    // True when a slot's text differs from what was last loaded or saved.
    bool HasUnsavedEdits() const;

    // What the user is told once the window shows (slot files that could not be read,
    // unsaved texts brought back); empty when there is nothing to tell.
    QString StartNotice() const { return startNotice_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void CreateMenus();
    void CreateShortcuts();
    void CreateKeepers();
    std::array<SlotEdit*, SlotStore::kSlotCount> SlotBoxes() const;
    std::array<QString, SlotStore::kSlotCount> SlotTexts() const;
    std::array<QPushButton*, SlotStore::kSlotCount> CopyButtons() const;

    void LoadSlots();
    void RestoreDrafts();
    void KeepDrafts();
    void RemoveDrafts();
    void WatchDataFolder();
    void TakeOutsideChanges();
    SlotStore::SlotOutcome SaveSlot(int index);
    QMessageBox::StandardButton AskWhichToKeep(int index);
    QMessageBox::StandardButton AskToSaveEdits();
    struct Answer {
        QMessageBox::StandardButton button;
        QString text;
    };
    QMessageBox::StandardButton AskQuestion(const QString& text,
                                            const std::array<Answer, 2>& answers,
                                            QMessageBox::StandardButton defaultAnswer);
    void EndWithoutQuestion();
    void AddStartNotice(const QString& text);
    void CopySlot(int index);
    void ConfirmCopy(int index);
    void EndCopyConfirmation(int index);
    void PutOnClipboard(const QString& text);
    bool ConfirmClose();
    void ShowNotice(const QString& text);

    SlotEdit* Text1 = nullptr;
    SlotEdit* Text2 = nullptr;
    SlotEdit* Text3 = nullptr;
    SlotEdit* Text4 = nullptr;
    SlotEdit* Text5 = nullptr;
    SlotEdit* Text6 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command4 = nullptr;
    QPushButton* Command5 = nullptr;
    QPushButton* Command6 = nullptr;
    QLineEdit* Textuso = nullptr;

    QMenu* ふぁいる = nullptr;
    QAction* せーぶ = nullptr;
    QAction* bar = nullptr;
    QAction* とじる = nullptr;
    QMenu* せってい = nullptr;
    QAction* いちばん上 = nullptr;

    SlotStore::Store store_;
    SlotStore::Drafts drafts_;
    QTimer* draftTimer_ = nullptr;              // runs from each keystroke until typing stops
    QFileSystemWatcher* slotWatcher_ = nullptr; // the data folder and the slot files
    EndSignals* endSignals_ = nullptr;
    // What the session manager's save request settled: once the session ends, the
    // window closes without asking again, and the drafts stay or go as answered.
    enum class SessionEndAnswer { None, KeepDrafts, DiscardDrafts };
    SessionEndAnswer sessionEndAnswer_ = SessionEndAnswer::None;
    std::array<QTimer*, SlotStore::kSlotCount>
        copyFlashTimers_{}; // each ends its own button's flash
    QString startNotice_;
    bool startNoticeShown_ = false;
};
