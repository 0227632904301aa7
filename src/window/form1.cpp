#include "window/form1.h"

#include "common/existence.h"
#include "common/placement.h"
#include "window/slotedit.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <QTimer>
#include <limits>

using namespace Qt::Literals::StringLiterals;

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

QRect TwipsRect(int left, int top, int width, int height, const QWidget* widget) {
    using Module1::TwipsToPixels;
    return {TwipsToPixels(left, widget), TwipsToPixels(top, widget), TwipsToPixels(width, widget),
            TwipsToPixels(height, widget)};
}

QFont GothicFont(qreal points, bool bold) {
    QFont font;
    // The original face first, then Japanese monospaced faces that fontconfig may have.
    font.setFamilies({u"ＭＳ ゴシック"_s, u"IPAGothic"_s, u"Noto Sans Mono CJK JP"_s,
                      u"VL Gothic"_s, u"TakaoGothic"_s, u"monospace"_s});
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QString SlotFileName(int index) {
    return u"data"_s + QString::number(index + 1) + u".dat"_s;
}

QString SlotPath(int index) {
    return Module1::DataFolder() + u'/' + SlotFileName(index);
}

// A save killed part way may leave its temporary files beside the slot files; they are
// never read as slots, and each start and save clears them away.
void RemoveLeftoversOfKilledSaves() {
    QStringList names;
    for (int i = 0; i < Form1::kSlotCount; ++i)
        names << SlotFileName(i);
    Module1::RemoveStaleTemporaryFiles(Module1::DataFolder(), names);
}

QString SlotLabel(int index) {
    return u"スロット"_s + QString::number(index + 1);
}

} // namespace

Form1::Form1(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(kApplication);
    setWindowIcon(QIcon(u":/pomutaro.png"_s));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls();
    CreateMenus();
    CreateShortcuts();
    const QSize client(Module1::TwipsToPixels(kClientWidth, this),
                       Module1::TwipsToPixels(kClientHeight, this));
    setFixedSize(client.width(), menuBar()->sizeHint().height() + client.height());
    move(Module1::TwipsToPixels(kDesignLeft, this), Module1::TwipsToPixels(kDesignTop, this));
}

void Form1::CreateControls() {
    auto* client = new QWidget(this);
    setCentralWidget(client);

    QPalette slotColours;
    slotColours.setColor(QPalette::Base, Qt::black);
    slotColours.setColor(QPalette::Text, Qt::white);
    const QFont slotFont = GothicFont(14.25, false);
    const QFont buttonFont = GothicFont(12, true);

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

std::array<SlotEdit*, Form1::kSlotCount> Form1::SlotBoxes() const {
    return {Text1, Text2, Text3, Text4, Text5, Text6};
}

std::array<QPushButton*, Form1::kSlotCount> Form1::CopyButtons() const {
    return {Command1, Command2, Command3, Command4, Command5, Command6};
}

// ---- Start and close ----

void Form1::Form_Load() {
    Module1::LoadWindowPos(this, kApplication);
    LoadSlots();
}

void Form1::Form_Unload() {
    Module1::SaveWindowPos(this, kApplication);
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!ConfirmClose()) {
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

bool Form1::ConfirmClose() {
    if (!HasUnsavedEdits())
        return true;
    QMessageBox box(QMessageBox::Question, kApplication,
                    u"保存していない変更があります。保存してから閉じますか？"_s,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.button(QMessageBox::Save)->setText(u"保存"_s);
    box.button(QMessageBox::Discard)->setText(u"破棄"_s);
    box.button(QMessageBox::Cancel)->setText(u"キャンセル"_s);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveSlots(); // a failed save keeps the window open
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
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
    RemoveLeftoversOfKilledSaves();
    const auto boxes = SlotBoxes();
    QStringList unreadable;
    for (int i = 0; i < kSlotCount; ++i) {
        const Module1::FileContent content = Module1::ReadFileContent(SlotPath(i));
        SlotFile& file = slotFiles_[i];
        file.status = content.status;
        file.bytes = content.bytes;
        file.encoding = content.decoded.encoding;
        file.error = content.error;
        boxes[i]->setText(content.status == Module1::ReadStatus::Loaded ? content.decoded.text
                                                                        : QString());
        file.savedText = boxes[i]->text();
        if (content.status == Module1::ReadStatus::Unreadable)
            unreadable << SlotLabel(i) + u" ("_s + SlotFileName(i) + u"): "_s + content.error;
    }
    if (!unreadable.isEmpty())
        startNotice_ =
            u"次のスロットのファイルを読み込めませんでした。空のまま表示します。"
            u"そのスロットに入力しない限り、保存してもファイルはそのまま残します。\n\n"_s +
            unreadable.join(u'\n');
}

bool Form1::HasUnsavedEdits() const {
    const auto boxes = SlotBoxes();
    for (int i = 0; i < kSlotCount; ++i)
        if (boxes[i]->text() != slotFiles_[i].savedText)
            return true;
    return false;
}

bool Form1::SaveSlots() {
    QStringList failures;
    const QString folder = Module1::DataFolder();
    const bool haveFolder = QDir().mkpath(folder);
    RemoveLeftoversOfKilledSaves();
    for (int i = 0; i < kSlotCount; ++i) {
        const QString error =
            haveFolder ? SaveSlot(i) : u"フォルダー "_s + folder + u" を作成できません"_s;
        if (!error.isEmpty())
            failures << SlotLabel(i) + u" ("_s + SlotFileName(i) + u"): "_s + error;
    }
    if (failures.isEmpty())
        return true;
    ShowNotice(u"次のスロットを保存できませんでした。テキストはそのまま残っています。\n\n"_s +
               failures.join(u'\n'));
    return false;
}

QString Form1::SaveSlot(int index) {
    SlotFile& file = slotFiles_[index];
    const QString text = SlotBoxes()[index]->text();
    const bool edited = text != file.savedText;
    if (!edited && file.status == Module1::ReadStatus::Unreadable) {
        Textuso->setText(u"False"_s); // left untouched: nothing was written
        return {};
    }
    // An unedited slot writes back exactly what its file held.
    Module1::EncodedText encoded{file.bytes, file.encoding};
    if (edited || file.status != Module1::ReadStatus::Loaded)
        encoded = Module1::EncodeFileText(text, file.encoding);
    const Module1::WriteOutcome outcome = Module1::WriteFileContent(SlotPath(index), encoded.bytes);
    Textuso->setText(outcome.ok ? u"True"_s : u"False"_s);
    if (!outcome.ok)
        return outcome.error;
    file = SlotFile{Module1::ReadStatus::Loaded, encoded.bytes, encoded.encoding, {}, text};
    return {};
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
    ConfirmCopy(CopyButtons()[index]);
}

void Form1::PutOnClipboard(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

// A short tooltip beside the button; it takes no focus and needs no click.
// A short flash of the pressed button in the highlight colours, with "コピーしました"
// as its accessible description meanwhile. No window opens over the other buttons and
// the focus stays where it was.
void Form1::ConfirmCopy(QPushButton* button) {
    if (!button->isVisible())
        return;
    QPalette flash = button->palette();
    flash.setColor(QPalette::Button, flash.color(QPalette::Highlight));
    flash.setColor(QPalette::ButtonText, flash.color(QPalette::HighlightedText));
    button->setPalette(flash);
    button->setAccessibleDescription(u"コピーしました"_s);
    const int flashNumber = ++copyFlashes_;
    QTimer::singleShot(kCopyConfirmationMs, button, [this, button, flashNumber] {
        if (flashNumber != copyFlashes_)
            return; // a later copy flashes for its own time
        button->setPalette(QPalette());
        button->setAccessibleDescription({});
    });
}

void Form1::CopyMailText() {
    Textuso->setText(Module1::ReadWholeFile(Module1::DataFolder() + u"/MAIL.txt"_s));
    PutOnClipboard(Textuso->text());
}
