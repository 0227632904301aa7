#pragma once

#include "common/wholefile.h"

#include <QMainWindow>
#include <QString>
#include <array>

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class SlotEdit;

// The program's one window: six one-line text slots, each with a "←" button that puts
// the slot's text on the clipboard, a hidden status field `Textuso`, and the menus
// ふぁいる (せーぶ, とじる) and せってい (いちばん上).
//
// The handlers carry the names of the events they answer. Those with Japanese names are
// ordinary member functions connected by function pointer: moc drops non-ASCII names.
class Form1 : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kSlotCount = 6;

    explicit Form1(QWidget* parent = nullptr);

    // Start, before the first show: restores the placement, then fills the six slots.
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

    // Writes the six slot files. False when any could not be written; the user is told
    // which and why, and the texts stay in the window.
    bool SaveSlots();

    // True when a slot's text differs from what was last loaded or saved.
    bool HasUnsavedEdits() const;

    // What the user is told once the window shows (slot files that could not be read);
    // empty when all was well.
    QString StartNotice() const { return startNotice_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What a slot's file held when it was last loaded or saved.
    struct SlotFile {
        Module1::ReadStatus status = Module1::ReadStatus::Missing;
        QByteArray bytes;
        Module1::FileEncoding encoding = Module1::FileEncoding::Cp932;
        QString error;
        QString savedText; // the slot's text at that moment
    };

    void CreateControls();
    void CreateMenus();
    void CreateShortcuts();
    std::array<SlotEdit*, kSlotCount> SlotBoxes() const;
    std::array<QPushButton*, kSlotCount> CopyButtons() const;

    void LoadSlots();
    // Empty on success, else why the slot's file could not be written.
    QString SaveSlot(int index);
    void CopySlot(int index);
    void ConfirmCopy(QPushButton* button);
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

    std::array<SlotFile, kSlotCount> slotFiles_;
    int copyFlashes_ = 0; // copies confirmed so far; only the latest flash ends its own
    QString startNotice_;
    bool startNoticeShown_ = false;
};
