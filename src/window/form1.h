#pragma once

#include "slotsession.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <array>

class EndSignals;
class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class SlotEdit;
class TrayIcon;

// The program's one window: six one-line text slots, each with a "←" button that puts
// the slot's text on the clipboard, a hidden status field `Textuso`, and the menus
// ふぁいる (せーぶ, とじる) and せってい (いちばん上).
//
// The window builds the controls, routes events and shows the questions; its slot
// session decides what Save, a close, an end signal and the session's end do with the
// texts, their files and their drafts.
//
// The handlers carry the names of the events they answer. Those with Japanese names are
// ordinary member functions connected by function pointer: moc drops non-ASCII names.
class Form1 : public QMainWindow, private SlotStore::SessionView {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);

    using SessionEnd = SlotStore::SessionEnd;

    // Start, before the first show: restores the placement, fills the six slots, brings
    // back the drafts of unsaved texts and starts watching the slot files.
    void Form_Load();

    void Command1_Click() { (void)CopySlot(0); }
    void Command2_Click() { (void)CopySlot(1); }
    void Command3_Click() { (void)CopySlot(2); }
    void Command4_Click() { (void)CopySlot(3); }
    void Command5_Click() { (void)CopySlot(4); }
    void Command6_Click() { (void)CopySlot(5); }
    void せーぶ_Click();
    void とじる_Click();
    void いちばん上_Click();
    void しょーとかっと_Click();

    // Puts slot `index`'s (0 ... 5) text on the clipboard and flashes its button, as its
    // "←" does. True when the clipboard then holds the text (a native Wayland window
    // without the keyboard focus cannot copy where the compositor offers no data control).
    [[nodiscard]] bool CopySlot(int index);

    // As CopySlot, with the text on the primary selection too, for a paste key that
    // follows: terminals paste the primary selection where text fields paste the
    // clipboard. True when both hold the text afterwards (the clipboard alone where the
    // window system has no primary selection).
    [[nodiscard]] bool CopySlotForPaste(int index);

    // Puts the text of "MAIL.txt" in the data folder on the clipboard, through Textuso.
    void CopyMailText();

    // Writes the six slot files; see SlotSession::Save.
    [[nodiscard]] bool SaveSlots();

    // The session is ending: keeps the drafts; when there are unsaved edits and the user
    // may be asked, asks whether to save them, and stops the session's end on キャンセル.
    // The placement is stored when Qt then closes the window.
    void AnswerSessionEnd(SessionEnd& session);

    // True when a slot's text differs from what was last loaded or saved.
    [[nodiscard]] bool HasUnsavedEdits() const;

    // What the user is told once the window shows (slot files that could not be read,
    // unsaved texts brought back); empty when there is nothing to tell.
    [[nodiscard]] QString StartNotice() const { return startNotice_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void CreateMenus();
    void CreateShortcuts();
    void CreateKeepers();
    void CreateTrayIcon();

    // What the session asks of the window.
    QString SlotText(int index) const override;
    void ShowSlotText(int index, const QString& text) override;
    void ShowSaveOutcome(bool written) override;
    Keep AskWhichToKeep(int index) override;
    CloseAnswer AskToSaveEdits() override;
    ConflictAnswer AskAboutConflictCopy(int index, const QString& slotText, const QString& copyText,
                                        const QString& copyName) override;
    void ShowNotice(const QString& text) override;

    struct Answer {
        QMessageBox::StandardButton button;
        QString text;
    };
    QMessageBox::StandardButton AskQuestion(const QString& text,
                                            const std::array<Answer, 2>& answers,
                                            QMessageBox::StandardButton defaultAnswer);
    void EndWithoutQuestion();
    // Stores where the window stands and its size for the next start, once, as the window
    // really closes: an accepted close (close box, とじる, the session's end) or an end
    // signal. Never when a close is cancelled.
    void WritePlacement();
    // CopySlot, with the text on the primary selection too when `primaryToo`.
    [[nodiscard]] bool CopySlotText(int index, bool primaryToo);
    void ConfirmCopy(int index);
    void EndCopyConfirmation(int index);

    std::array<SlotEdit*, SlotStore::kSlotCount> Text{};       // Text1 ... Text6
    std::array<QPushButton*, SlotStore::kSlotCount> Command{}; // Command1 ... Command6
    QLineEdit* Textuso = nullptr;

    QMenu* ふぁいる = nullptr;
    QAction* せーぶ = nullptr;
    QAction* bar = nullptr;
    QAction* とじる = nullptr;
    QMenu* せってい = nullptr;
    QAction* いちばん上 = nullptr;
    QAction* しょーとかっと = nullptr;

    SlotStore::SlotSession session_{*this};
    EndSignals* endSignals_ = nullptr;
    std::array<QTimer*, SlotStore::kSlotCount>
        copyFlashTimers_{}; // each ends its own button's flash
    // The icon in the panel's tray, made at the first show.
    TrayIcon* trayIcon_ = nullptr;
    QString startNotice_;
    bool startNoticeShown_ = false;
    bool placementWritten_ = false; // since the window was last shown
};
