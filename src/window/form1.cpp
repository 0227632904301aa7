#include "form1.h"

#include "accessibility.h"
#include "endsignals.h"
#include "existence.h"
#include "fonts.h"
#include "placement.h"
#include "slotedit.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QSessionManager>
#include <QShortcut>
#include <QStringList>
#include <QTimer>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using SlotStore::kSlotCount;
using SlotStore::SlotFileName;
using SlotStore::SlotLabel;

namespace {

// The settings name under which the placement is kept (also the caption).
const QString kApplication = u"ぽむたろ"_s;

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
// How long typing must pause before the unsaved texts are kept as drafts.
constexpr int kDraftDelayMs = 1000;

QRect TwipsRect(int left, int top, int width, int height, const QWidget* widget) {
    using Module1::TwipsToPixels;
    return {TwipsToPixels(left, widget), TwipsToPixels(top, widget), TwipsToPixels(width, widget),
            TwipsToPixels(height, widget)};
}

// The 16-colour 32 x 32 picture first, then its drawing rendered for scaled screens.
QIcon WindowIcon() {
    QIcon icon(u":/pomutaro.png"_s);
    for (const int size : {48, 64, 128})
        icon.addFile(u":/pomutaro-%1.png"_s.arg(size));
    return icon;
}

// How the user is told about a slot's file: "スロット2 (data2.dat): why".
QString SlotFileProblem(int index, const QString& why) {
    return SlotLabel(index) + u" ("_s + SlotFileName(index) + u"): "_s + why;
}

// A session manager's save request as the window sees it.
class QtSessionEnd : public Form1::SessionEnd {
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
    setWindowTitle(kApplication);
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

// What keeps the slot texts safe: the draft timer, the watch on the slot files, and the
// answers to end signals and to the session manager.
void Form1::CreateKeepers() {
    draftTimer_ = new QTimer(this);
    draftTimer_->setSingleShot(true);
    draftTimer_->setInterval(kDraftDelayMs);
    connect(draftTimer_, &QTimer::timeout, this, &Form1::KeepDrafts);
    for (SlotEdit* box : SlotBoxes())
        connect(box, &SlotEdit::textChanged, draftTimer_, qOverload<>(&QTimer::start));

    slotWatcher_ = new QFileSystemWatcher(this);
    connect(slotWatcher_, &QFileSystemWatcher::directoryChanged, this, &Form1::TakeOutsideChanges);
    connect(slotWatcher_, &QFileSystemWatcher::fileChanged, this, &Form1::TakeOutsideChanges);

    endSignals_ = new EndSignals(this);
    connect(endSignals_, &EndSignals::received, this, &Form1::EndWithoutQuestion);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            QtSessionEnd session(manager);
            AnswerSessionEnd(session);
        });
        connect(app, &QGuiApplication::saveStateRequest, this, [this](QSessionManager&) {
            if (sessionEndAnswer_ != SessionEndAnswer::DiscardDrafts)
                KeepDrafts();
            Form_Unload();
        });
    }
}

void Form1::CreateControls() {
    auto* client = new QWidget(this);
    setCentralWidget(client);

    QPalette slotColours;
    slotColours.setColor(QPalette::Base, Qt::black);
    slotColours.setColor(QPalette::Text, Qt::white);
    const QFont slotFont = Module1::JapaneseMonospaceFont(14.25, false);
    const QFont buttonFont = Module1::JapaneseMonospaceFont(12, true);

    std::array<SlotEdit*, kSlotCount> boxes{};
    std::array<QPushButton*, kSlotCount> buttons{};
    for (int i = 0; i < kSlotCount; ++i) {
        const int top = i * kRowPitch;
        auto* box = new SlotEdit(client);
        box->setObjectName(u"Text"_s + QString::number(i + 1));
        box->setGeometry(TwipsRect(kBoxLeft, top, kBoxWidth, kRowHeight, this));
        box->setPalette(slotColours);
        box->setFont(slotFont);
        box->setAccessibleName(SlotLabel(i));
        boxes[i] = box;

        auto* button = new QPushButton(u"←"_s, client);
        button->setObjectName(u"Command"_s + QString::number(i + 1));
        button->setGeometry(TwipsRect(kButtonLeft, top, kButtonWidth, kRowHeight, this));
        button->setFont(buttonFont);
        button->setAccessibleName(SlotLabel(i) + u"をコピー"_s);
        button->setToolTip(button->accessibleName());
        buttons[i] = button;

        auto* flashTimer = new QTimer(button);
        flashTimer->setSingleShot(true);
        connect(flashTimer, &QTimer::timeout, this, [this, i] { EndCopyConfirmation(i); });
        copyFlashTimers_[i] = flashTimer;
    }
    Text1 = boxes[0], Text2 = boxes[1], Text3 = boxes[2];
    Text4 = boxes[3], Text5 = boxes[4], Text6 = boxes[5];
    Command1 = buttons[0], Command2 = buttons[1], Command3 = buttons[2];
    Command4 = buttons[3], Command5 = buttons[4], Command6 = buttons[5];
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &Form1::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &Form1::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &Form1::Command6_Click);

    Textuso = new QLineEdit(u"うそ"_s, client);
    Textuso->setObjectName(u"Textuso"_s);
    Textuso->setGeometry(TwipsRect(kStatusLeft, kStatusTop, kStatusWidth, kStatusHeight, this));
    Textuso->setMaxLength(std::numeric_limits<int>::max());
    Textuso->setVisible(false);
    WindowAccessibility::LeaveHiddenChildrenOut(client);

    // Tab order: the six slots, then the six buttons, then the (hidden) status field.
    const std::array<QWidget*, 2 * kSlotCount + 1> tabOrder{
        Text1,    Text2,    Text3,    Text4,    Text5,    Text6,  Command1,
        Command2, Command3, Command4, Command5, Command6, Textuso};
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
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

    connect(せーぶ, &QAction::triggered, this, &Form1::せーぶ_Click);
    connect(とじる, &QAction::triggered, this, &Form1::とじる_Click);
    connect(いちばん上, &QAction::triggered, this, &Form1::いちばん上_Click);
}

void Form1::CreateShortcuts() {
    // Ctrl+1 ... Ctrl+6 copy slot 1 ... 6, from anywhere in the window.
    constexpr Qt::Key kDigits[kSlotCount] = {Qt::Key_1, Qt::Key_2, Qt::Key_3,
                                             Qt::Key_4, Qt::Key_5, Qt::Key_6};
    for (int i = 0; i < kSlotCount; ++i) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | kDigits[i]), this);
        connect(shortcut, &QShortcut::activated, this, [this, i] { CopySlot(i); });
    }
}

std::array<SlotEdit*, kSlotCount> Form1::SlotBoxes() const {
    return {Text1, Text2, Text3, Text4, Text5, Text6};
}

std::array<QString, kSlotCount> Form1::SlotTexts() const {
    std::array<QString, kSlotCount> texts;
    const auto boxes = SlotBoxes();
    for (int i = 0; i < kSlotCount; ++i)
        texts[static_cast<size_t>(i)] = boxes[i]->text();
    return texts;
}

std::array<QPushButton*, kSlotCount> Form1::CopyButtons() const {
    return {Command1, Command2, Command3, Command4, Command5, Command6};
}

// ---- Start and close ----

void Form1::Form_Load() {
    Module1::LoadWindowPos(this, kApplication);
    LoadSlots();
    RestoreDrafts();
    WatchDataFolder();
}

void Form1::Form_Unload() {
    Module1::SaveWindowPos(this, kApplication);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Qt closes the windows when the session manager ends the program: it was asked.
    if (sessionEndAnswer_ != SessionEndAnswer::None) {
        if (sessionEndAnswer_ == SessionEndAnswer::DiscardDrafts)
            RemoveDrafts();
        else
            KeepDrafts();
        Form_Unload();
        event->accept();
        return;
    }
    if (!ConfirmClose()) {
        event->ignore();
        return;
    }
    // Saved, discarded or never edited: no draft is left for the next start.
    RemoveDrafts();
    Form_Unload();
    event->accept();
}

bool Form1::ConfirmClose() {
    if (!HasUnsavedEdits())
        return true;
    switch (AskToSaveEdits()) {
    case QMessageBox::Save:
        return SaveSlots(); // a failed save keeps the window open
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

QMessageBox::StandardButton Form1::AskToSaveEdits() {
    return AskQuestion(u"保存していない変更があります。保存してから閉じますか？"_s,
                       {{{QMessageBox::Save, u"保存"_s}, {QMessageBox::Discard, u"破棄"_s}}},
                       QMessageBox::Save);
}

// A question box whose answers are the named buttons and キャンセル, which Escape
// also gives.
QMessageBox::StandardButton Form1::AskQuestion(const QString& text,
                                               const std::array<Answer, 2>& answers,
                                               QMessageBox::StandardButton defaultAnswer) {
    QMessageBox box(QMessageBox::Question, kApplication, text,
                    answers[0].button | answers[1].button | QMessageBox::Cancel, this);
    for (const Answer& answer : answers)
        box.button(answer.button)->setText(answer.text);
    box.button(QMessageBox::Cancel)->setText(u"キャンセル"_s);
    box.setDefaultButton(defaultAnswer);
    box.setEscapeButton(QMessageBox::Cancel);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Form1::AnswerSessionEnd(SessionEnd& session) {
    KeepDrafts();
    Form_Unload();
    sessionEndAnswer_ = SessionEndAnswer::KeepDrafts;
    if (!HasUnsavedEdits() || !session.AllowsInteraction())
        return; // the drafts keep the edits for the next start
    switch (AskToSaveEdits()) {
    case QMessageBox::Save:
        if (SaveSlots())
            return;
        break; // what could not be saved is still in the window
    case QMessageBox::Discard:
        RemoveDrafts();
        sessionEndAnswer_ = SessionEndAnswer::DiscardDrafts;
        return;
    default:
        break;
    }
    sessionEndAnswer_ = SessionEndAnswer::None;
    session.Cancel();
}

// SIGTERM, SIGINT or SIGHUP: nothing is asked. The placement is stored and the unsaved
// texts stay as drafts; the event loop (a question's included) returns, and the program
// ends as after any close.
void Form1::EndWithoutQuestion() {
    KeepDrafts();
    Form_Unload();
    QCoreApplication::exit(0);
}

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (startNotice_.isEmpty() || startNoticeShown_)
        return;
    startNoticeShown_ = true;
    QTimer::singleShot(0, this, [this] { ShowNotice(startNotice_); });
}

// A window-modal message that does not block the caller.
void Form1::ShowNotice(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, kApplication, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---- Slot files ----

void Form1::LoadSlots() {
    store_.Load();
    const auto boxes = SlotBoxes();
    QStringList unreadable;
    for (int i = 0; i < kSlotCount; ++i) {
        const SlotStore::SlotFile& file = store_.File(i);
        boxes[i]->setText(file.savedText);
        if (file.status == Module1::ReadStatus::Unreadable)
            unreadable << SlotFileProblem(i, file.error);
    }
    if (!unreadable.isEmpty())
        AddStartNotice(
            u"次のスロットのファイルを読み込めませんでした。空のまま表示します。"
            u"そのスロットに入力しない限り、保存してもファイルはそのまま残します。\n\n"_s +
            unreadable.join(u'\n'));
}

void Form1::AddStartNotice(const QString& text) {
    startNotice_ += (startNotice_.isEmpty() ? QString() : u"\n\n"_s) + text;
}

// A draft that differs from its slot's file comes back as an unsaved edit; one that
// matches it is no longer needed.
void Form1::RestoreDrafts() {
    const auto boxes = SlotBoxes();
    QStringList restored;
    for (int i = 0; i < kSlotCount; ++i) {
        const std::optional<QString> draft = drafts_.Read(i);
        if (!draft)
            continue;
        if (!store_.IsEdited(i, *draft)) {
            drafts_.Remove(i);
            continue;
        }
        boxes[i]->setText(*draft);
        restored << SlotLabel(i);
    }
    draftTimer_->stop(); // what was just read is on disk already
    if (!restored.isEmpty())
        AddStartNotice(u"保存していなかった変更を元に戻しました: "_s + restored.join(u'、') +
                       u"\nまだ保存されていません。"_s);
}

void Form1::KeepDrafts() {
    draftTimer_->stop();
    const auto boxes = SlotBoxes();
    for (int i = 0; i < kSlotCount; ++i)
        drafts_.Keep(i, boxes[i]->text(), store_.File(i).savedText);
}

void Form1::RemoveDrafts() {
    draftTimer_->stop();
    for (int i = 0; i < kSlotCount; ++i)
        drafts_.Remove(i);
}

// Saves replace files by rename, so the folder is watched as well as the files; both
// watches are renewed after every change, as a replaced file is a new file.
void Form1::WatchDataFolder() {
    const QString folder = Module1::DataFolder();
    QStringList wanted;
    if (QFileInfo(folder).isDir())
        wanted << folder;
    for (int i = 0; i < kSlotCount; ++i)
        if (QFileInfo(SlotStore::SlotPath(i)).isFile())
            wanted << SlotStore::SlotPath(i);
    const QStringList watched = slotWatcher_->directories() + slotWatcher_->files();
    for (const QString& path : wanted)
        if (!watched.contains(path))
            slotWatcher_->addPath(path);
}

// An unedited slot whose file another program changed shows the new text, as editors
// reload an unmodified file. Edited slots keep their text until Save asks.
void Form1::TakeOutsideChanges() {
    const auto boxes = SlotBoxes();
    for (int i = 0; i < kSlotCount; ++i)
        if (const std::optional<QString> taken = store_.TakeOutsideChange(i, boxes[i]->text()))
            boxes[i]->setText(*taken);
    WatchDataFolder();
}

bool Form1::HasUnsavedEdits() const {
    const auto boxes = SlotBoxes();
    for (int i = 0; i < kSlotCount; ++i)
        if (store_.IsEdited(i, boxes[i]->text()))
            return true;
    return false;
}

bool Form1::SaveSlots() {
    QStringList failures;
    store_.EncodeAhead(SlotTexts()); // first: what follows overlaps it
    const bool haveFolder = SlotStore::Store::PrepareFolder();
    TakeOutsideChanges();
    for (int i = 0; i < kSlotCount; ++i) {
        SlotStore::SlotOutcome outcome{false, u"フォルダー "_s + Module1::DataFolder() +
                                                  u" を作成できません"_s};
        if (haveFolder)
            outcome = SaveSlot(i);
        // Each slot's outcome, slot 6's last; a file left as it is counts as not written.
        Textuso->setText(outcome.written ? u"True"_s : u"False"_s);
        if (!outcome.error.isEmpty())
            failures << SlotFileProblem(i, outcome.error);
    }
    store_.StopEncodingAhead();
    KeepDrafts();
    WatchDataFolder();
    if (!failures.isEmpty())
        ShowNotice(u"次のスロットを保存できませんでした。テキストはそのまま残っています。\n\n"_s +
                   failures.join(u'\n'));
    return failures.isEmpty() && !HasUnsavedEdits();
}

SlotStore::SlotOutcome Form1::SaveSlot(int index) {
    SlotEdit* box = SlotBoxes()[index];
    SlotStore::SaveAction action = store_.PlanSave(index, box->text());
    if (action == SlotStore::SaveAction::AskWhichToKeep) {
        switch (AskWhichToKeep(index)) {
        case QMessageBox::Yes:
            action = SlotStore::SaveAction::WriteText;
            break;
        case QMessageBox::No:
            box->setText(store_.TakeFile(index));
            return {};
        default:
            return {}; // both stay as they are
        }
    }
    return store_.Save(index, action, box->text());
}

// Both the slot and its file changed since the last load or save: the user keeps one.
QMessageBox::StandardButton Form1::AskWhichToKeep(int index) {
    return AskQuestion(SlotLabel(index) + u" のファイル ("_s + SlotFileName(index) +
                           u") は、ほかのプログラムによって変更されています。"
                           u"どちらの内容を残しますか？"_s,
                       {{{QMessageBox::Yes, u"ウィンドウの内容(&W)"_s},
                         {QMessageBox::No, u"ファイルの内容(&F)"_s}}},
                       QMessageBox::Cancel);
}

// ---- Commands ----

void Form1::せーぶ_Click() {
    SaveSlots();
}

void Form1::とじる_Click() {
    Module1::SaveWindowPos(this, kApplication);
    close();
}

void Form1::いちばん上_Click() {
    Textuso->setText(QString::number(Module1::MakeTopmost(this)));
}

void Form1::Command1_Click() {
    CopySlot(0);
}
void Form1::Command2_Click() {
    CopySlot(1);
}
void Form1::Command3_Click() {
    CopySlot(2);
}
void Form1::Command4_Click() {
    CopySlot(3);
}
void Form1::Command5_Click() {
    CopySlot(4);
}
void Form1::Command6_Click() {
    CopySlot(5);
}

void Form1::CopySlot(int index) {
    PutOnClipboard(SlotBoxes()[index]->text());
    ConfirmCopy(index);
}

void Form1::PutOnClipboard(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

// A short flash of the pressed button in the highlight colours, with "コピーしました"
// as its accessible description meanwhile. No window opens over the other buttons and
// the focus stays where it was. Each button has its own timer, so a copy from another
// button neither cuts this flash short nor keeps it on.
void Form1::ConfirmCopy(int index) {
    QPushButton* button = CopyButtons()[index];
    if (!button->isVisible())
        return;
    QPalette flash = button->palette();
    flash.setColor(QPalette::Button, flash.color(QPalette::Highlight));
    flash.setColor(QPalette::ButtonText, flash.color(QPalette::HighlightedText));
    button->setPalette(flash);
    button->setAccessibleDescription(u"コピーしました"_s);
    copyFlashTimers_[index]->start(kCopyConfirmationMs);
}

void Form1::EndCopyConfirmation(int index) {
    QPushButton* button = CopyButtons()[index];
    button->setPalette(QPalette());
    button->setAccessibleDescription({});
}

void Form1::CopyMailText() {
    Textuso->setText(Module1::ReadWholeFile(Module1::DataFolder() + u"/MAIL.txt"_s));
    PutOnClipboard(Textuso->text());
}
