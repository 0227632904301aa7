#include "trayicon.h"

#include "desktop.h"
#include "slotstore.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

using namespace Qt::Literals::StringLiterals;

namespace Tray {
namespace {

// The most characters of a slot a label is built from: more than the widest label holds.
constexpr qsizetype kHeadLength = 64;

// Control characters would break the entry into lines (a line break) or columns (a tab
// starts QMenu's shortcut column): they show as spaces, as in the slot itself.
bool IsControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7F || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The first characters of `text`, on one line, never ending in half a surrogate pair.
QString Head(QStringView text) {
    QStringView head = text.left(kHeadLength);
    if (!head.isEmpty() && head.back().isHighSurrogate())
        head.chop(1);
    QString line = head.toString();
    for (QChar& c : line)
        if (IsControl(c))
            c = u' ';
    return line;
}

// `line` cut to `width` pixels with "…"; "…" too when the text goes on past the head.
QString Elided(const QString& line, bool textGoesOn, const QFont& font, int width) {
    const QString elided = QFontMetrics(font).elidedText(line, Qt::ElideRight, width);
    if (elided != line || !textGoesOn)
        return elided;
    return line + u'…';
}

// `text` as `drawer` shows it. Qt's QMenu shows "&&" as "&". A panel gets "&" as it is
// (Qt 6.4 changes only the first "&" of an entry, the number's), but no escape of "_"
// shows right on every panel: dbusmenu asks for "__", which KDE's panels show as "_",
// while xfce4-panel 4.18 takes mnemonics out twice and shows "c__d" as "cd" with "d"
// underlined. So the panel shows a full-width low line, "＿", for each "_".
QString Escaped(QString text, MenuDrawer drawer) {
    return drawer == MenuDrawer::Qt ? text.replace(u'&', u"&&"_s) : text.replace(u'_', u'＿');
}

// Takes the mnemonic markers out of `label` as a menu of `marker` reads it: `marker`
// twice shows `marker`, `marker` before another character underlines that one.
QString WithoutMnemonics(const QString& label, QChar marker) {
    QString shown;
    shown.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] == marker && i + 1 < label.size())
            ++i;
        shown += label[i];
    }
    return shown;
}

} // namespace

SlotEntry SlotEntryFor(int index, QStringView text, MenuDrawer drawer, const QFont& font,
                       int width) {
    // "&" before the number makes it the entry's mnemonic in both drawers; for the panel
    // it is also the first "&", the one Qt turns into "_", so any "&" of the text stays.
    const QString number = u'&' + QString::number(index + 1) + u' ';
    if (text.isEmpty())
        return {number + u"(からっぽ)"_s, false};
    const QString line = Head(text);
    return {number + Escaped(Elided(line, text.size() > kHeadLength, font, width), drawer), true};
}

QString VisibleLabel(const QString& label, MenuDrawer drawer) {
    if (drawer == MenuDrawer::Qt)
        return WithoutMnemonics(label, u'&');
    // What Qt 6.4 exports: the first "&" that is not the last character becomes "_".
    QString exported = label;
    if (const qsizetype first = exported.indexOf(u'&'); first >= 0 && first < exported.size() - 1)
        exported[first] = u'_';
    return WithoutMnemonics(exported, u'_');
}

} // namespace Tray

using SlotStore::kSlotCount;
using Tray::MenuDrawer;

namespace {

// How long after a change the entries are rebuilt: typing never waits on it, and an
// open menu shows the text of a moment ago at worst.
constexpr int kRefreshDelayMs = 300;
// The widest slot entry, in full-width characters of the menu's font.
constexpr int kLabelWidthInCharacters = 20;

} // namespace

TrayIcon::TrayIcon(Window window, QObject* parent) : QObject(parent), window_(std::move(window)) {
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(kRefreshDelayMs);
    connect(refreshTimer_, &QTimer::timeout, this, &TrayIcon::RefreshEntries);
    if (QWindow* shown = window_.widget.windowHandle(); shown && !shown->isExposed())
        shown->installEventFilter(this);
    else
        QTimer::singleShot(0, this, &TrayIcon::CreateIcon);
}

// The window's first expose: the window paints it before the event loop goes on, and
// the icon comes after that.
bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && !icon_) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, &TrayIcon::CreateIcon);
    }
    return false;
}

void TrayIcon::CreateIcon() {
    // Away from X11 only a StatusNotifierItem can show, and only when its host is there
    // already: Qt would wait for an XEmbed tray that cannot come, and warn about it.
    if (icon_ ||
        (QGuiApplication::platformName() != u"xcb"_s && !QSystemTrayIcon::isSystemTrayAvailable()))
        return;
    CreateMenu();
    icon_ = new QSystemTrayIcon(window_.widget.windowIcon(), this);
    icon_->setToolTip(QApplication::applicationName());
    icon_->setContextMenu(menu_.get());
    // Qt gives the menu a platform menu only when it exports it to a StatusNotifierItem
    // host; an XEmbed icon pops up the QMenu itself.
    drawer_ = menu_->platformMenu() ? MenuDrawer::Panel : MenuDrawer::Qt;
    if (drawer_ == MenuDrawer::Panel)
        RefreshEntries(); // a panel may read the entries at any time
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { IconActivated(reason); });
    // The icon leaves with the window, before the program's last work at exit.
    connect(qApp, &QGuiApplication::lastWindowClosed, icon_, &QSystemTrayIcon::hide);
    icon_->show();
}

TrayIcon::~TrayIcon() {
    delete icon_; // before the menu it shows
}

// Copies the slot; says so when the clipboard did not take it (a native Wayland window
// that has not the focus, where the compositor offers no other way), since the window,
// perhaps hidden, shows nothing then.
void TrayIcon::CopySlot(int index) {
    if (window_.copySlot(index) || !icon_)
        return;
    icon_->showMessage(QApplication::applicationName(),
                       u"コピーできませんでした。ウィンドウをクリックしてから、もういちど"
                       u"えらんでください。"_s,
                       QSystemTrayIcon::Warning);
}

void TrayIcon::CreateMenu() {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(u"trayMenu"_s);
    // The actions run once the menu (or the panel's D-Bus call) is done with them: a
    // question that closing asks must not hold the panel's call open.
    for (int index = 0; index < kSlotCount; ++index) {
        QAction* entry = menu_->addAction(QString());
        connect(
            entry, &QAction::triggered, this, [this, index] { CopySlot(index); },
            Qt::QueuedConnection);
        slotEntries_.push_back(entry);
    }
    menu_->addSeparator();
    connect(
        menu_->addAction(u"ひょうじ"_s), &QAction::triggered, this,
        [this] { Module1::BringToFront(&window_.widget); }, Qt::QueuedConnection);
    connect(
        menu_->addAction(u"とじる"_s), &QAction::triggered, &window_.widget,
        [this] { window_.widget.close(); }, Qt::QueuedConnection);
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        if (stale_)
            RefreshEntries();
    });
}

// Qt's own menu is rebuilt only as it opens; a panel's, also shortly after the change,
// since a panel may read it without saying that it opens it.
void TrayIcon::SlotsChanged() {
    stale_ = true;
    if (!icon_ || drawer_ == MenuDrawer::Qt)
        return;
    if (!refreshTimer_->isActive())
        refreshTimer_->start();
}

void TrayIcon::RefreshEntries() {
    refreshTimer_->stop();
    stale_ = false;
    const QFont font = QApplication::font(menu_.get());
    const int width = QFontMetrics(font).horizontalAdvance(u'あ') * kLabelWidthInCharacters;
    for (int index = 0; index < kSlotCount; ++index) {
        const Tray::SlotEntry entry =
            Tray::SlotEntryFor(index, window_.slotText(index), drawer_, font, width);
        QAction* action = slotEntries_[static_cast<size_t>(index)];
        if (action->text() != entry.label)
            action->setText(entry.label);
        action->setEnabled(entry.enabled);
    }
}

void TrayIcon::IconActivated(int reason) {
    if (reason != QSystemTrayIcon::Trigger)
        return;
    QWidget& window = window_.widget;
    if (window.isActiveWindow() && !window.isMinimized())
        window.showMinimized();
    else
        Module1::BringToFront(&window_.widget);
}
