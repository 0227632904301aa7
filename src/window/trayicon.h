#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QEvent;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace Tray {

// Who draws the menu: Qt itself (an XEmbed icon, whose menu is a QMenu popup, where "&"
// marks a mnemonic and "&&" shows "&"), or the panel from the dbusmenu that Qt exports
// for a StatusNotifierItem. Qt 6.4 turns the first "&" of an entry into the dbusmenu
// mnemonic "_" and passes everything else through, and there "_" marks a mnemonic.
enum class MenuDrawer { Qt, Panel };

struct SlotEntry {
    QString label;
    bool enabled = false;
};

// The menu entry of slot `index` (0 ... 5) holding `text`: "N " (N the entry's
// mnemonic) and the start of the text on one line, elided to about `width` pixels of
// `font`, escaped for `drawer` so that every character shows as itself (but "_", which
// a panel shows as "＿"); an empty slot shows (からっぽ) and cannot be chosen. Reads at most the
// first few dozen characters of `text`, so a slot of megabytes costs what a short one does.
[[nodiscard]] SlotEntry SlotEntryFor(int index, QStringView text, MenuDrawer drawer,
                                     const QFont& font, int width);

// The text a user sees for an entry label: mnemonic markers taken out as `drawer` reads
// them (for a panel, after Qt's export, as dbusmenu says).
[[nodiscard]] QString VisibleLabel(const QString& label, MenuDrawer drawer);

} // namespace Tray

// The window's icon in the panel's tray, with a menu: one entry per slot that copies it
// as its "←" does, then ひょうじ (the window to the front) and とじる (closes the window
// as its close box does). A click on the icon brings the window to the front, or
// minimizes it when it is the active window already.
//
// The icon comes once the window has been painted for the first time, so that it never
// delays the window's start. Qt picks the kind of icon at its first use: a
// StatusNotifierItem when a host is on the session bus, else an XEmbed icon; where no
// panel runs, the icon waits, unseen, for one. The entries follow the slots lazily: a
// change only marks them stale, and they are rebuilt whenever the menu is about to show
// and, for a panel's menu, shortly after the change.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    struct Window {
        QWidget& widget;
        std::function<QString(int)> slotText; // slot 0 ... 5's text now
        std::function<bool(int)> copySlot;    // as the slot's "←" does; false when the
                                              // clipboard did not take the text
    };

    // Call once the window is shown (it has its QWindow then).
    explicit TrayIcon(Window window, QObject* parent = nullptr);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // A slot's text changed: the entries are rebuilt shortly (once however many changes).
    void SlotsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateIcon();
    void CreateMenu();
    void RefreshEntries();
    void IconActivated(int reason);
    void CopySlot(int index);

    Window window_;
    std::unique_ptr<QMenu> menu_; // a top-level popup: no parent deletes it
    QSystemTrayIcon* icon_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    std::vector<QAction*> slotEntries_;
    Tray::MenuDrawer drawer_ = Tray::MenuDrawer::Qt;
    bool stale_ = true;
};
