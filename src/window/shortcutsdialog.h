#pragma once

#include "desktopshortcuts.h"

#include <QDialog>
#include <array>
#include <memory>

class QCheckBox;
class QKeySequenceEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// せってい → しょーとかっと: the six keys in the desktop's own shortcut settings. It names
// the desktop found, shows a key per slot (Ctrl+Alt+1 ... 6 unless changed) and whether
// the keys paste or only copy, and registers them or takes ours out; the box below says
// what happened to each key, naming the command that holds a key it left alone. On a
// desktop whose settings it does not know, it shows the keys and commands to enter by
// hand instead.
class ShortcutsDialog : public QDialog {
public:
    // `store` is the desktop's settings (none for an unknown desktop); `program` what the
    // commands start.
    ShortcutsDialog(Shortcuts::Desktop desktop, std::unique_ptr<Shortcuts::ShortcutStore> store,
                    const QString& program, QWidget* parent = nullptr);
    ~ShortcutsDialog() override;

    // The buttons' work, also for tests.
    void RegisterKeys();
    void RemoveKeys();

    // What the box below the keys shows.
    [[nodiscard]] QString Report() const;

private:
    void BuildControls();
    [[nodiscard]] std::vector<Shortcuts::Wanted> WantedKeys() const;
    void ShowManualSteps();
    void ShowResult(const Shortcuts::Result& result);

    Shortcuts::Desktop desktop_;
    std::unique_ptr<Shortcuts::ShortcutStore> store_;
    QString program_;
    QLabel* desktopLine_ = nullptr;
    QRadioButton* paste_ = nullptr;
    QRadioButton* copy_ = nullptr;
    std::array<QKeySequenceEdit*, Shortcuts::kSlots> keys_{};
    QCheckBox* takeOver_ = nullptr;
    QPushButton* register_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
};
