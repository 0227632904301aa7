#include "form1.h"

#include "accessibility.h"
#include "conflictdialog.h"
#include "endsignals.h"
#include "existence.h"
#include "fonts.h"
#include "placement.h"
#include "platform.h"
#include "shortcutsdialog.h"
#include "slotedit.h"
#include "trayicon.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QSessionManager>
#include <QShortcut>
#include <QTimer>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using SlotStore::kSlotCount;
using SlotStore::SlotFileName;
using SlotStore::SlotLabel;
using SlotStore::SlotSession;

namespace {

// Geometry in twips: client area, and each row's text box and button.
constexpr int kClientWidth = 2490;
constexpr int kClientHeight = 2850;
constexpr int kRowPitch = 480;
constexpr int kRowHeight = 400;
constexpr int kBoxLeft = 120;
constexpr int kBoxWidth = 1695;
constexpr int kButtonLeft = 1920;
constexpr int kButtonWidth = 495;
constexpr int kStatusLeft = 1680;
constexpr int kStatusTop = -120;
constexpr int kStatusWidth = 975;
constexpr int kStatusHeight = 270;

// Where the window stands when no placement is stored (twips from the screen's corner).
constexpr int kDesignLeft = 150;
constexpr int kDesignTop = 435;

constexpr int kCopyConfirmationMs = 600;

QRect TwipsRect(int left, int top, int width, int height, const QWidget* widget) {
    using Module1::TwipsToPixels;
    return {TwipsToPixels(left, widget), TwipsToPixels(top, widget), TwipsToPixels(width, widget),
            TwipsToPixels(height, widget)};
}

// The 16-colour 32 x 32 picture first, then its drawing rendered for scaled screens, up
// to the first size that covers the most scaled screen. Every picture of the icon is
// decoded at start and handed to the window manager, so an unscaled desktop gets the
// 32 x 32 one alone rather than pictures of 128 x 128 that it never shows.
QIcon WindowIcon() {
    QIcon icon(u":/pomutaro.png"_s);
    const qreal pixelsNeeded = 32 * qGuiApp->devicePixelRatio();
    int largest = 32;
    for (const int size : {48, 64, 128}) {
        if (largest >= pixelsNeeded)
            break;
        icon.addFile(u":/pomutaro-%1.png"_s.arg(size));
        largest = size;
    }
    return icon;
}

// A session manager's save request as the window sees it.
class QtSessionEnd : public SlotStore::SessionEnd {
public:
    explicit QtSessionEnd(QSessionManager& manager) : manager_(manager) {}
    ~QtSessionEnd() override {
        if (interacting_)
            manager_.release();
    }
    QtSessionEnd(const QtSessionEnd&) = delete;
    QtSessionEnd& operator=(const QtSessionEnd&) = delete;

    bool AllowsInteraction() override {
        interacting_ = manager_.allowsInteraction();
        return interacting_;
    }
    void Cancel() override { manager_.cancel(); }

private:
    QSessionManager& manager_;
    bool interacting_ = false;
};

} // namespace

Form1::Form1(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(Module1::ApplicationName());
    setWindowIcon(WindowIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls();
    CreateMenus();
    CreateShortcuts();

    CreateKeepers();

    const QSize client(Module1::TwipsToPixels(kClientWidth, this),
                       Module1::TwipsToPixels(kClientHeight, this));
    setFixedSize(client.width(), menuBar()->sizeHint().height() + client.height());
    move(Module1::TwipsToPixels(kDesignLeft, this), Module1::TwipsToPixels(kDesignTop, this));
}

// What keeps the slot texts safe: drafts while typing, and the answers to end signals
// and to the session manager.
void Form1::CreateKeepers() {
    for (SlotEdit* box : Text)
        connect(box, &SlotEdit::textChanged, &session_, &SlotSession::TextEdited);
    endSignals_ = new EndSignals(this);
    connect(endSignals_, &EndSignals::received, this, &Form1::EndWithoutQuestion);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            QtSessionEnd session(manager);
            AnswerSessionEnd(session);
        });
        connect(app, &QGuiApplication::saveStateRequest, this,
                [this](QSessionManager&) { session_.SaveState(); });
    }
}

// The icon in the panel's tray, whose menu copies the slots; it follows their texts.
void Form1::CreateTrayIcon() {
    trayIcon_ = new TrayIcon({*this, [this](int index) { return SlotText(index); },
                              [this](int index) { return CopySlot(index); }},
                             this);
    for (SlotEdit* box : Text)
        connect(box, &SlotEdit::textChanged, trayIcon_, &TrayIcon::SlotsChanged);
}

void Form1::CreateControls() {
    auto* client = new QWidget(this);
    setCentralWidget(client);

    QPalette slotColours;
    slotColours.setColor(QPalette::Base, Qt::black);
    slotColours.setColor(QPalette::Text, Qt::white);
    const QFont slotFont = Module1::JapaneseMonospaceFont(14.25, false);
    const QFont buttonFont = Module1::JapaneseMonospaceFont(12, true);

    for (int i = 0; i < kSlotCount; ++i) {
        const int top = i * kRowPitch;
        auto* box = new SlotEdit(client);
        box->setObjectName(u"Text"_s + QString::number(i + 1));
        box->setGeometry(TwipsRect(kBoxLeft, top, kBoxWidth, kRowHeight, this));
        box->setPalette(slotColours);
        box->setFont(slotFont);
        box->setAccessibleName(SlotLabel(i));
        Text[static_cast<size_t>(i)] = box;

        auto* button = new QPushButton(u"←"_s, client);
        button->setObjectName(u"Command"_s + QString::number(i + 1));
        button->setGeometry(TwipsRect(kButtonLeft, top, kButtonWidth, kRowHeight, this));
        button->setFont(buttonFont);
        button->setAccessibleName(SlotLabel(i) + u"をコピー"_s);
        button->setToolTip(button->accessibleName());
        Command[static_cast<size_t>(i)] = button;

        auto* flashTimer = new QTimer(button);
        flashTimer->setSingleShot(true);
        connect(flashTimer, &QTimer::timeout, this, [this, i] { EndCopyConfirmation(i); });
        copyFlashTimers_[i] = flashTimer;
    }
    constexpr std::array kClicks{&Form1::Command1_Click, &Form1::Command2_Click,
                                 &Form1::Command3_Click, &Form1::Command4_Click,
                                 &Form1::Command5_Click, &Form1::Command6_Click};
    for (size_t i = 0; i < kClicks.size(); ++i)
        connect(Command[i], &QPushButton::clicked, this, kClicks[i]);

    Textuso = new QLineEdit(u"うそ"_s, client);
    Textuso->setObjectName(u"Textuso"_s);
    Textuso->setGeometry(TwipsRect(kStatusLeft, kStatusTop, kStatusWidth, kStatusHeight, this));
    Textuso->setMaxLength(std::numeric_limits<int>::max());
    Textuso->setVisible(false);
    WindowAccessibility::LeaveHiddenChildrenOut(client);

    // Tab order: the six slots, then the six buttons, then the (hidden) status field.
    std::vector<QWidget*> tabOrder(Text.begin(), Text.end());
    tabOrder.insert(tabOrder.end(), Command.begin(), Command.end());
    tabOrder.push_back(Textuso);
    for (size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void Form1::CreateMenus() {
    QMenuBar* menus = menuBar();
    menus->setNativeMenuBar(false); // the client area lies below the menu bar

    ふぁいる = menus->addMenu(u"ふぁいる"_s);
    ふぁいる->setObjectName(u"ふぁいる"_s);
    せーぶ = ふぁいる->addAction(u"せーぶ"_s);
    せーぶ->setObjectName(u"せーぶ"_s);
    せーぶ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    bar = ふぁいる->addSeparator();
    bar->setObjectName(u"bar"_s);
    とじる = ふぁいる->addAction(u"とじる"_s);
    とじる->setObjectName(u"とじる"_s);

    せってい = menus->addMenu(u"せってい"_s);
    せってい->setObjectName(u"せってい"_s);
    いちばん上 = せってい->addAction(u"いちばん上"_s);
    いちばん上->setObjectName(u"いちばん上"_s);
    しょーとかっと = せってい->addAction(u"しょーとかっと"_s);
    しょーとかっと->setObjectName(u"しょーとかっと"_s);

    connect(せーぶ, &QAction::triggered, this, &Form1::せーぶ_Click);
    connect(とじる, &QAction::triggered, this, &Form1::とじる_Click);
    connect(いちばん上, &QAction::triggered, this, &Form1::いちばん上_Click);
    connect(しょーとかっと, &QAction::triggered, this, &Form1::しょーとかっと_Click);
}

void Form1::CreateShortcuts() {
    // Ctrl+1 ... Ctrl+6 copy slot 1 ... 6, from anywhere in the window.
    constexpr Qt::Key kDigits[kSlotCount] = {Qt::Key_1, Qt::Key_2, Qt::Key_3,
                                             Qt::Key_4, Qt::Key_5, Qt::Key_6};
    for (int i = 0; i < kSlotCount; ++i) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | kDigits[i]), this);
        connect(shortcut, &QShortcut::activated, this, [this, i] { (void)CopySlot(i); });
    }
}

// ---- Start and close ----

void Form1::Form_Load() {
    Module1::LoadWindowPos(this, Module1::ApplicationName());
    startNotice_ = session_.Start();
}

void Form1::WritePlacement() {
    if (std::exchange(placementWritten_, true))
        return;
    // Best effort: a placement that cannot be stored must not keep the window open.
    (void)Module1::SaveWindowPos(this, Module1::ApplicationName());
}

// The close box, とじる and Qt's close at the session's end all come here.
void Form1::closeEvent(QCloseEvent* event) {
    if (!session_.Close()) {
        event->ignore();
        return;
    }
    WritePlacement();
    event->accept();
}

void Form1::AnswerSessionEnd(SessionEnd& session) {
    session_.AnswerSessionEnd(session);
}

// SIGTERM, SIGINT or SIGHUP: nothing is asked. The placement is stored and the unsaved
// texts stay as drafts; the event loop (a question's included) returns, and the program
// ends as after any close. When an edit could not be kept, it says so and ends with
// status 1.
void Form1::EndWithoutQuestion() {
    WritePlacement();
    const Module1::Outcome kept = session_.EndBySignal();
    if (!kept)
        std::fprintf(stderr, "%s\n", qUtf8Printable(kept.error.simplified()));
    QCoreApplication::exit(kept ? 0 : 1);
}

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    placementWritten_ = false; // shown again: its next close stores the placement again
    if (!trayIcon_)
        CreateTrayIcon();
    if (startNotice_.isEmpty() || startNoticeShown_)
        return;
    startNoticeShown_ = true;
    QTimer::singleShot(0, this, [this] { ShowNotice(startNotice_); });
}

bool Form1::SaveSlots() {
    return session_.Save();
}

bool Form1::HasUnsavedEdits() const {
    return session_.HasUnsavedEdits();
}

// ---- What the session asks of the window ----

QString Form1::SlotText(int index) const {
    return Text[static_cast<size_t>(index)]->text();
}

void Form1::ShowSlotText(int index, const QString& text) {
    Text[static_cast<size_t>(index)]->setText(text);
}

void Form1::ShowSaveOutcome(bool written) {
    Textuso->setText(written ? u"True"_s : u"False"_s);
}

// A window-modal message that does not block the caller.
void Form1::ShowNotice(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, Module1::ApplicationName(), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

SlotStore::SessionView::CloseAnswer Form1::AskToSaveEdits() {
    switch (AskQuestion(u"保存していない変更があります。保存してから閉じますか？"_s,
                        {{{QMessageBox::Save, u"保存"_s}, {QMessageBox::Discard, u"破棄"_s}}},
                        QMessageBox::Save)) {
    case QMessageBox::Save:
        return CloseAnswer::Save;
    case QMessageBox::Discard:
        return CloseAnswer::Discard;
    default:
        return CloseAnswer::Cancel;
    }
}

// Both the slot and its file changed since the last load or save: the user keeps one.
SlotStore::SessionView::Keep Form1::AskWhichToKeep(int index) {
    switch (AskQuestion(SlotLabel(index) + u" のファイル ("_s + SlotFileName(index) +
                            u") は、ほかのプログラムによって変更されています。"
                            u"どちらの内容を残しますか？"_s,
                        {{{QMessageBox::Yes, u"ウィンドウの内容(&W)"_s},
                          {QMessageBox::No, u"ファイルの内容(&F)"_s}}},
                        QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Keep::WindowText;
    case QMessageBox::No:
        return Keep::FileText;
    default:
        return Keep::Both;
    }
}

// Another computer's text of the slot, kept beside its file by a sync tool.
SlotStore::SessionView::ConflictAnswer Form1::AskAboutConflictCopy(int index,
                                                                   const QString& slotText,
                                                                   const QString& copyText,
                                                                   const QString& copyName) {
    return ::AskAboutConflictCopy(this, index, slotText, copyText, copyName);
}

// A question box whose answers are the named buttons and キャンセル, which Escape
// also gives.
QMessageBox::StandardButton Form1::AskQuestion(const QString& text,
                                               const std::array<Answer, 2>& answers,
                                               QMessageBox::StandardButton defaultAnswer) {
    QMessageBox box(QMessageBox::Question, Module1::ApplicationName(), text,
                    answers[0].button | answers[1].button | QMessageBox::Cancel, this);
    for (const Answer& answer : answers)
        box.button(answer.button)->setText(answer.text);
    box.button(QMessageBox::Cancel)->setText(u"キャンセル"_s);
    box.setDefaultButton(defaultAnswer);
    box.setEscapeButton(QMessageBox::Cancel);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// ---- Commands ----

void Form1::せーぶ_Click() {
    (void)SaveSlots(); // the session tells the user what could not be saved
}

void Form1::とじる_Click() {
    close();
}

// The desktop's shortcut keys for the slots, in a dialog of their own.
void Form1::しょーとかっと_Click() {
    const Shortcuts::Desktop desktop = Shortcuts::CurrentDesktop();
    ShortcutsDialog dialog(desktop, Shortcuts::StoreFor(desktop), Shortcuts::ThisProgram(), this);
    dialog.exec();
}

void Form1::いちばん上_Click() {
    Textuso->setText(QString::number(Module1::MakeTopmost(this)));
}

bool Form1::CopySlot(int index) {
    return CopySlotText(index, false);
}

bool Form1::CopySlotForPaste(int index) {
    return CopySlotText(index, true);
}

bool Form1::CopySlotText(int index, bool primaryToo) {
    const bool copied =
        Platform::Current().CopyText(Text[static_cast<size_t>(index)]->text(), primaryToo, *this);
    ConfirmCopy(index);
    return copied;
}

// A short flash of the pressed button in the highlight colours, with "コピーしました"
// as its accessible description meanwhile. No window opens over the other buttons and
// the focus stays where it was. Each button has its own timer, so a copy from another
// button neither cuts this flash short nor keeps it on.
void Form1::ConfirmCopy(int index) {
    QPushButton* button = Command[static_cast<size_t>(index)];
    if (!button->isVisible())
        return;
    QPalette flash = button->palette();
    flash.setColor(QPalette::Button, flash.color(QPalette::Highlight));
    flash.setColor(QPalette::ButtonText, flash.color(QPalette::HighlightedText));
    button->setPalette(flash);
    button->setAccessibleDescription(u"コピーしました"_s);
    copyFlashTimers_[static_cast<size_t>(index)]->start(kCopyConfirmationMs);
}

void Form1::EndCopyConfirmation(int index) {
    QPushButton* button = Command[static_cast<size_t>(index)];
    button->setPalette(QPalette());
    button->setAccessibleDescription({});
}

void Form1::CopyMailText() {
    Textuso->setText(Module1::ReadWholeFile(Module1::DataFolder() + u"/MAIL.txt"_s));
    (void)Platform::Current().CopyText(Textuso->text(), false, *this);
}
