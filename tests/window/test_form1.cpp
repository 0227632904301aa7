/*
 * Drives the real main window, Form1, through its widgets, menu entries and handlers, and checks
 * the outcome in the slot files, drafts, settings file and clipboard. The fixture empties those
 * places around each test and builds the window on first use, so a test can lay out files before
 * the window loads them. Destroying the window and loading a new one stands for a restart of the
 * program. Questions are modal and block the call that opens them, so whatever answers them has to
 * be set up beforehand.
 */
#include "existence.h"
#include "form1.h"
#include "placement.h"
#include "platform.h"
#include "slotedit.h"
#include "slotstore/session_end_answer.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using testing_support::ReadBytes;
using testing_support::SettingsPath;
using testing_support::SlotPath;
using testing_support::WriteBytes;

namespace {

const QString kApplication = u"ぽむたろ"_s;

// "①㈱～髙" in CP932: characters that only Microsoft's table maps this way.
const QByteArray kCp932Specials("\x87\x40\x87\x8A\x81\x60\xFB\xFC");

// lstat does not follow a symbolic link, so a link to a folder does not count as one.
bool IsDirectory(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Gives 0 when the path cannot be examined. A file replaced by rename gets another inode, while
// one written in place keeps its own.
ino_t Inode(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

bool IsFifo(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

using ModalAnswerer = testing_support::BoxAnswerer;

// Holds one window at a time. The accessors below go through Form(), so even looking up a widget
// creates the window when none exists.
class Form1Test : public testing::Test {
protected:
    void SetUp() override {
        // Tests close their only window while the application must go on for the tests after them.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QDir(Module1::DataFolder()).removeRecursively();
        QDir(SlotStore::DraftFolder()).removeRecursively();
        QFile::remove(SettingsPath());
        // A known marker, so a test can tell a copied text from a clipboard that nobody touched.
        QGuiApplication::clipboard()->setText(u"(before)"_s);
    }
    void TearDown() override {
        // The window goes before its files, so it cannot write a draft or a setting after they
        // were removed.
        form_.reset();
        QDir(Module1::DataFolder()).removeRecursively();
        QDir(SlotStore::DraftFolder()).removeRecursively();
        QFile::remove(SettingsPath());
    }

    // Builds the window without loading anything; after form_.reset() the next call builds a fresh
    // one.
    Form1& Form() {
        if (!form_)
            form_ = std::make_unique<Form1>();
        return *form_;
    }
    // Runs the load step by hand without showing the window, for tests that need texts but no
    // visible window.
    Form1& LoadedForm() {
        Form().Form_Load();
        return *form_;
    }
    // Loads first and shows second, then runs events until the window is exposed. A modal question
    // opened in that time blocks here until something answers it.
    Form1& ShownForm() {
        LoadedForm().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        return *form_;
    }
    QLineEdit* Box(const QString& name) { return Form().findChild<QLineEdit*>(name); }
    SlotEdit* Slot(int slot) {
        return Form().findChild<SlotEdit*>(u"Text"_s + QString::number(slot));
    }
    QPushButton* Button(int slot) {
        return Form().findChild<QPushButton*>(u"Command"_s + QString::number(slot));
    }
    // The hidden field Textuso carries the outcome of the last action as text, such as "True",
    // "False" or "0".
    QString Status() { return Box(u"Textuso"_s)->text(); }
    // Null when the window owns no message box. Tests rely on this both ways: to read a notice and
    // to show that none was raised or that an accepted one is gone.
    QMessageBox* Notice() { return Form().findChild<QMessageBox*>(); }

    // Creates the data folder as needed, since SetUp removed it. Called before loading, it sets
    // what the window finds; called later, it plays another program changing the file.
    static void PutSlotFile(int slot, const QByteArray& bytes) {
        QDir().mkpath(Module1::DataFolder());
        WriteBytes(SlotPath(slot), bytes);
    }

    // Types at the end of a slot as a user would (End, then key events that carry the
    // text): a loaded slot puts its caret at the start.
    static void Type(QWidget* box, const QString& text) {
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(box, &end);
        // The key code is unknown on purpose: a line edit inserts the text the event carries,
        // which lets one event type a whole string.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(box, &press);
    }

    std::unique_ptr<Form1> form_;
};

// ---- Layout ----

TEST_F(Form1Test, ControlsStandAtTheirTwipsRectanglesInTabOrder) {
    struct Control {
        QString name;
        int left, top, width, height;
    };
    // Positions and sizes are in twips, and the rows stand in the expected tab order: the six text
    // boxes, the six buttons, then the status field. Reordering the rows changes what the focus
    // check below demands.
    const Control table[] = {
        {u"Text1"_s, 120, 0, 1695, 400},       {u"Text2"_s, 120, 480, 1695, 400},
        {u"Text3"_s, 120, 960, 1695, 400},     {u"Text4"_s, 120, 1440, 1695, 400},
        {u"Text5"_s, 120, 1920, 1695, 400},    {u"Text6"_s, 120, 2400, 1695, 400},
        {u"Command1"_s, 1920, 0, 495, 400},    {u"Command2"_s, 1920, 480, 495, 400},
        {u"Command3"_s, 1920, 960, 495, 400},  {u"Command4"_s, 1920, 1440, 495, 400},
        {u"Command5"_s, 1920, 1920, 495, 400}, {u"Command6"_s, 1920, 2400, 495, 400},
        {u"Textuso"_s, 1680, -120, 975, 270},
    };
    Form1& form = ShownForm();
    // The expected pixels go through the program's own conversion for this window, so the table
    // holds at whatever resolution the screen has.
    const auto px = [&](int twips) { return Module1::TwipsToPixels(twips, &form); };
    QList<QWidget*> expectedOrder;
    for (const Control& c : table) {
        SCOPED_TRACE(c.name.toStdString());
        auto* widget = form.findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), form.centralWidget());
        EXPECT_EQ(widget->geometry(), QRect(px(c.left), px(c.top), px(c.width), px(c.height)));
        expectedOrder << widget;
    }

    QList<QWidget*> order;
    // The focus chain is a ring through every widget of the window. Walking it once round from
    // Text1 and keeping only the table's widgets gives their relative order, whatever other
    // widgets stand between them.
    QWidget* widget = expectedOrder.first();
    do {
        if (expectedOrder.contains(widget))
            order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != expectedOrder.first());
    EXPECT_EQ(order, expectedOrder);

    // The client area below the menu bar, and a window the user cannot resize.
    EXPECT_EQ(form.centralWidget()->size(), QSize(px(2490), px(2850)));
    EXPECT_EQ(form.centralWidget()->y(), form.menuBar()->height());
    // Equal minimum and maximum sizes are what fixes the window's size.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.size(), form.minimumSize());
}

TEST_F(Form1Test, WindowCaptionFlagsColoursAndFonts) {
    Form1& form = Form();
    EXPECT_EQ(form.windowTitle(), kApplication);
    // On an unscaled screen the 32 x 32 picture alone: the bigger ones, for scaled
    // screens (tested there end to end), would be decoded at start for nothing.
    ASSERT_EQ(qGuiApp->devicePixelRatio(), 1.0);
    // The size list is compared as a whole, so an additional picture fails as well as a missing
    // one.
    EXPECT_EQ(form.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    for (int slot = 1; slot <= 6; ++slot) {
        SCOPED_TRACE(slot);
        SlotEdit* box = Slot(slot);
        EXPECT_EQ(box->palette().color(QPalette::Base), QColor(Qt::black));
        EXPECT_EQ(box->palette().color(QPalette::Text), QColor(Qt::white));
        EXPECT_EQ(box->font().families().value(0), u"ＭＳ ゴシック"_s);
        EXPECT_TRUE(box->font().families().contains(u"IPAGothic"_s));
        // The test command installs IPAGothic (fonts-ipafont-gothic). The first face that
        // exists is used, not the look-alike fontconfig would substitute for the missing
        // "ＭＳ ゴシック".
        EXPECT_TRUE(QFontDatabase::hasFamily(u"IPAGothic"_s)) << "IPAGothic is not installed";
        // font() tells which families were asked for, QFontInfo which one is really used; both are
        // checked because a missing first family would otherwise go unnoticed.
        EXPECT_EQ(QFontInfo(box->font()).family(), u"IPAGothic"_s);
        EXPECT_TRUE(QFontMetrics(box->font()).inFont(QChar(u'ぽ')));
        EXPECT_DOUBLE_EQ(box->font().pointSizeF(), 14.25);
        EXPECT_FALSE(box->font().bold());

        QPushButton* button = Button(slot);
        EXPECT_EQ(button->text(), u"←"_s);
        EXPECT_EQ(button->font().families().value(0), u"ＭＳ ゴシック"_s);
        EXPECT_DOUBLE_EQ(button->font().pointSizeF(), 12.0);
        EXPECT_TRUE(button->font().bold());
        // The button shows only an arrow, so the accessible name and the tooltip are what say
        // which slot it copies.
        const QString says = u"スロット"_s + QString::number(slot) + u"をコピー"_s;
        EXPECT_EQ(button->accessibleName(), says);
        EXPECT_EQ(button->toolTip(), says);
    }
    QLineEdit* status = Box(u"Textuso"_s);
    // isHidden() is true for a widget hidden explicitly, so the check means something although the
    // window itself was not shown.
    EXPECT_TRUE(status->isHidden());
    EXPECT_EQ(status->text(), u"うそ"_s);
}

TEST_F(Form1Test, MenusHoldExactlyTheirEntries) {
    Form1& form = Form();
    const QList<QAction*> menus = form.menuBar()->actions();
    // The lists are indexed below, so their sizes are asserted first; a shorter list ends the test
    // instead of being read past its end.
    ASSERT_EQ(menus.size(), 2);
    QMenu* file = menus[0]->menu();
    QMenu* settings = menus[1]->menu();
    ASSERT_TRUE(file && settings);
    EXPECT_EQ(file->title(), u"ふぁいる"_s);
    EXPECT_EQ(file->objectName(), u"ふぁいる"_s);
    EXPECT_EQ(settings->title(), u"せってい"_s);
    EXPECT_EQ(settings->objectName(), u"せってい"_s);

    const QList<QAction*> fileEntries = file->actions();
    // The separator is an action too, so two commands and a separator make three entries.
    ASSERT_EQ(fileEntries.size(), 3);
    EXPECT_EQ(fileEntries[0]->objectName(), u"せーぶ"_s);
    EXPECT_EQ(fileEntries[0]->text(), u"せーぶ"_s);
    EXPECT_EQ(fileEntries[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_TRUE(fileEntries[1]->isSeparator());
    EXPECT_EQ(fileEntries[1]->objectName(), u"bar"_s);
    EXPECT_EQ(fileEntries[2]->objectName(), u"とじる"_s);
    EXPECT_EQ(fileEntries[2]->text(), u"とじる"_s);

    const QList<QAction*> settingsEntries = settings->actions();
    ASSERT_EQ(settingsEntries.size(), 2);
    EXPECT_EQ(settingsEntries[0]->objectName(), u"いちばん上"_s);
    EXPECT_EQ(settingsEntries[0]->text(), u"いちばん上"_s);
    EXPECT_EQ(settingsEntries[1]->objectName(), u"しょーとかっと"_s);
    EXPECT_EQ(settingsEntries[1]->text(), u"しょーとかっと"_s);
    // Checks both menus' entries together. No entry is a toggle: いちばん上 sends a request each time
    // it is chosen and shows no check mark.
    for (QAction* entry : fileEntries + settingsEntries) {
        EXPECT_TRUE(entry->isEnabled());
        EXPECT_FALSE(entry->isCheckable());
    }
}

// ---- Copy ----

TEST_F(Form1Test, CopyButtonsPutTheSlotsExactTextOnTheClipboard) {
    // Texts a single-line field or a clipboard might alter: outer spaces, mixed line breaks, wide
    // spaces, a character made of two UTF-16 units, a very long text and an empty one. Each has to
    // arrive unchanged.
    const QString texts[] = {
        u"abc"_s,
        u"  leading and trailing  "_s,
        u"line 1\r\nline 2\nline 3\r"_s,
        u"全角　スペース　"_s,
        u"ぽむたろ①㈱～髙😀"_s,
        QString(40000, u'x'), // beyond the 32767 characters a text box takes by default
        u""_s,
    };
    ShownForm();
    for (int slot = 1; slot <= 6; ++slot) {
        for (const QString& text : texts) {
            SCOPED_TRACE(slot);
            SCOPED_TRACE(text.left(40).toStdString());
            // The marker is put back before every press. Without it a button that does nothing
            // could pass on the text of an earlier press, and the empty text would prove nothing.
            QGuiApplication::clipboard()->setText(u"(before)"_s);
            Slot(slot)->setText(text);
            QTest::mouseClick(Button(slot), Qt::LeftButton);
            EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), text);
            // Copying must leave the slot's own text as it was, too.
            EXPECT_EQ(Slot(slot)->text(), text);
            EXPECT_EQ(Status(), u"うそ"_s) << "copying writes no status";
        }
    }
}

TEST_F(Form1Test, KeyboardCopiesWithControlDigitAndSavesWithControlS) {
    Form1& form = ShownForm();
    // Keyboard shortcuts are delivered only in the active window, so the test stops here if
    // activation fails.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    for (int slot = 1; slot <= 6; ++slot)
        Slot(slot)->setText(u"slot "_s + QString::number(slot));
    // The focus stays in slot 2 throughout, so each shortcut has to work from a slot other than
    // the one it copies, and slot 2 also shows whether a digit was typed by mistake.
    Slot(2)->setFocus();
    for (int slot = 1; slot <= 6; ++slot) {
        SCOPED_TRACE(slot);
        // Digit key codes follow one another, so Key_0 + 3 is Key_3 and copies slot 3.
        QTest::keyClick(Slot(2), static_cast<Qt::Key>(Qt::Key_0 + slot), Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), u"slot "_s + QString::number(slot));
        // A short confirmation that takes no focus from the slot being typed in.
        EXPECT_EQ(Button(slot)->palette().color(QPalette::Button),
                  Button(slot)->palette().color(QPalette::Highlight))
            << "the button flashes";
        EXPECT_EQ(Button(slot)->accessibleDescription(), u"コピーしました"_s);
        EXPECT_EQ(QApplication::focusWidget(), Slot(2));
    }
    // Waits for the last button pressed, whose flash began last.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Button(6)->accessibleDescription().isEmpty(); }))
        << "the flash ends";
    EXPECT_NE(Button(6)->palette().color(QPalette::Button),
              Button(6)->palette().color(QPalette::Highlight));
    EXPECT_EQ(Slot(2)->text(), u"slot 2"_s) << "the shortcut types nothing";

    QTest::keyClick(Slot(2), Qt::Key_S, Qt::ControlModifier);
    // Slot 6 stands for the whole save here; the status below is the outcome of that same slot,
    // which is written last.
    EXPECT_EQ(ReadBytes(SlotPath(6)), QByteArray("slot 6"));
    EXPECT_EQ(Status(), u"True"_s);
}

// Copies from several buttons in quick turn: each button flashes, and each flash ends
// on its own, whatever the other buttons do meanwhile.
TEST_F(Form1Test, EachCopyFlashEndsOnItsOwnButton) {
    // Each round is a way for flashes to overlap: two different buttons, one button pressed again
    // before its flash ends, and a return to a button after another was pressed.
    const std::vector<std::vector<int>> rounds = {{1, 2}, {3, 3, 4}, {6, 5, 6}};
    ShownForm();
    // Either sign counts as flashing, the highlight colour or the spoken description, so the wait
    // for the end succeeds only when both are gone.
    const auto flashing = [&](int slot) {
        return Button(slot)->palette().color(QPalette::Button) ==
                   Button(slot)->palette().color(QPalette::Highlight) ||
               !Button(slot)->accessibleDescription().isEmpty();
    };
    for (const std::vector<int>& presses : rounds) {
        for (int slot : presses) {
            QTest::mouseClick(Button(slot), Qt::LeftButton);
            EXPECT_TRUE(flashing(slot)) << "slot " << slot;
        }
        // Waits start after all presses of the round, so the flashes run together. A slot listed
        // twice is simply found finished the second time.
        for (int slot : presses)
            EXPECT_TRUE(QTest::qWaitFor([&] { return !flashing(slot); }, 20000))
                << "button " << slot << " stays highlighted";
    }
}

TEST_F(Form1Test, CopyMailTextCopiesTheMailFileThroughTheStatusField) {
    Form1& form = LoadedForm();
    // SetUp removed the data folder, so no mail file exists yet. The marker on the clipboard shows
    // that an empty text was really copied.
    form.CopyMailText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u""_s) << "a missing file gives the empty text";
    EXPECT_EQ(Status(), u""_s);

    QDir().mkpath(Module1::DataFolder());
    WriteBytes(Module1::DataFolder() + u"/MAIL.txt"_s,
               "Dear \x82\xDB\x82\xDE,\r\n  regards " + kCp932Specials);
    // The same window copies again after the file has appeared, so the file has to be read on each
    // call and not remembered from the first.
    form.CopyMailText();
    const QString expected = u"Dear ぽむ,\r\n  regards ①㈱～髙"_s;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // The status field keeps the line break too; it holds the very text that went to the
    // clipboard.
    EXPECT_EQ(Status(), expected);
}

// ---- Load and Save ----

TEST_F(Form1Test, FirstStartShowsEmptySlotsAndSaveCreatesSixEmptyFiles) {
    Form1& form = LoadedForm();
    for (int slot = 1; slot <= 6; ++slot)
        EXPECT_EQ(Slot(slot)->text(), u""_s);
    // Missing files are normal on a first start and are not reported, unlike files that exist but
    // cannot be read.
    EXPECT_TRUE(form.StartNotice().isEmpty());
    EXPECT_FALSE(form.HasUnsavedEdits());

    // Nothing was edited, yet Save creates all six files. That differs from a file that disappears
    // while the window is open, which Save does not bring back.
    form.せーぶ_Click();
    for (int slot = 1; slot <= 6; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(QFileInfo(SlotPath(slot)).isFile());
        EXPECT_EQ(QFileInfo(SlotPath(slot)).size(), 0);
    }
    EXPECT_EQ(Status(), u"True"_s);
    EXPECT_EQ(Notice(), nullptr) << "a good save says nothing";
}

// A save killed between writing a temporary file and renaming it leaves that file
// beside the slot files; the next start clears it and never shows it as a slot. Save
// itself leaves such a file alone: it may be the save of a second window still running.
TEST_F(Form1Test, StartClearsLeftoversOfKilledSavesAndSaveLeavesThemToIt) {
    PutSlotFile(2, "kept");
    // A leftover is named after its slot file with a dot and six characters added. One belongs to
    // a slot with a file and one to a slot without.
    const QString leftovers[] = {SlotPath(1) + u".AbCdEf"_s, SlotPath(2) + u".x1Y2z3"_s};
    for (const QString& leftover : leftovers)
        WriteBytes(leftover, "half of a save");
    // Has the same kind of ending, but not on a slot file's name, so the clearing must look at the
    // whole name and not at the ending alone.
    const QString unrelated = Module1::DataFolder() + u"/notes.txt.AbCdEf"_s;
    WriteBytes(unrelated, "not ours");

    Form1& form = LoadedForm();
    EXPECT_EQ(Slot(1)->text(), u""_s);
    EXPECT_EQ(Slot(2)->text(), u"kept"_s);
    for (const QString& leftover : leftovers)
        EXPECT_FALSE(QFile::exists(leftover)) << leftover.toStdString();
    EXPECT_TRUE(QFile::exists(unrelated));

    // The leftover is put back after the start, so this time only Save could remove it.
    WriteBytes(leftovers[0], "another half");
    form.せーぶ_Click();
    EXPECT_EQ(ReadBytes(leftovers[0]), "another half");
    EXPECT_EQ(ReadBytes(SlotPath(2)), "kept");
}

TEST_F(Form1Test, SaveWritesEachSlotExactlyAndKeepsEachFilesEncoding) {
    // Each file covers a different case: a longer text to be emptied, a longer text to be
    // shortened, Microsoft's special characters, a byte order mark, and Windows line breaks. Slot
    // 1 has no file at all.
    PutSlotFile(2, "an older text");
    PutSlotFile(3, "a much longer older text");
    PutSlotFile(4, kCp932Specials);
    PutSlotFile(5, "\xEF\xBB\xBF"
                   "utf-8 file");
    PutSlotFile(6, "line 1\r\nline 2");
    Form1& form = LoadedForm();
    EXPECT_EQ(Slot(4)->text(), u"①㈱～髙"_s);
    EXPECT_EQ(Slot(6)->text(), u"line 1\r\nline 2"_s);

    Slot(1)->setText(u"abc"_s);
    // An emptied slot leaves an existing file of zero bytes; the file is not deleted.
    Slot(2)->clear();
    Slot(3)->setText(u"xy"_s);
    Slot(5)->setText(u"ぽむ"_s);
    EXPECT_TRUE(form.HasUnsavedEdits());
    form.せーぶ_Click();

    EXPECT_EQ(ReadBytes(SlotPath(1)), QByteArray("abc"));
    EXPECT_TRUE(QFileInfo(SlotPath(2)).exists());
    EXPECT_EQ(ReadBytes(SlotPath(2)), QByteArray());
    // The new text is shorter than the old one, so leftover bytes at the end would show here.
    EXPECT_EQ(ReadBytes(SlotPath(3)), QByteArray("xy"));
    EXPECT_EQ(ReadBytes(SlotPath(4)), kCp932Specials)
        << "an unedited slot is written back as it was";
    // The file began with a UTF-8 byte order mark, so the new text is written in UTF-8 behind the
    // same mark, while slot 1 without an earlier file is written in CP932.
    EXPECT_EQ(ReadBytes(SlotPath(5)), QByteArray("\xEF\xBB\xBF\xE3\x81\xBD\xE3\x82\x80"));
    EXPECT_EQ(ReadBytes(SlotPath(6)), QByteArray("line 1\r\nline 2"));
    EXPECT_EQ(Status(), u"True"_s);
    EXPECT_FALSE(form.HasUnsavedEdits());

    // Japanese and characters CP932 cannot hold come back on the next start.
    Slot(1)->setText(u"ぽむたろ"_s);
    Slot(2)->setText(u"絵文字😀"_s);
    form.せーぶ_Click();
    EXPECT_EQ(ReadBytes(SlotPath(1)), QByteArray("\x82\xDB\x82\xDE\x82\xBD\x82\xEB"));
    // Destroying the window and loading a new one makes the texts come from the files and not from
    // memory.
    form_.reset();
    LoadedForm();
    EXPECT_EQ(Slot(1)->text(), u"ぽむたろ"_s);
    EXPECT_EQ(Slot(2)->text(), u"絵文字😀"_s);
    EXPECT_EQ(Slot(6)->text(), u"line 1\r\nline 2"_s);
}

TEST_F(Form1Test, UnreadableSlotFilesComeUpEmptyAndAreLeftAloneUnlessEdited) {
    // Slot 3 gets a folder and slot 4 a named pipe. A plain open of a pipe with no writer blocks,
    // so the program has to recognise it before reading or the start would hang.
    QDir().mkpath(SlotPath(3));
    ASSERT_EQ(::mkfifo(QFile::encodeName(SlotPath(4)).constData(), 0600), 0);
    PutSlotFile(5, "kept");
    Form1& form = LoadedForm();
    EXPECT_EQ(Slot(3)->text(), u""_s);
    EXPECT_EQ(Slot(4)->text(), u""_s);
    EXPECT_EQ(Slot(5)->text(), u"kept"_s);
    EXPECT_TRUE(form.StartNotice().contains(u"スロット3"_s)) << form.StartNotice().toStdString();
    EXPECT_TRUE(form.StartNotice().contains(u"スロット4"_s));
    EXPECT_FALSE(form.StartNotice().contains(u"スロット5"_s));
    // A slot that could not be read is shown empty but does not count as edited; otherwise Save
    // would try to write over what it could not read.
    EXPECT_FALSE(form.HasUnsavedEdits());

    form.せーぶ_Click();
    EXPECT_TRUE(IsDirectory(SlotPath(3)));
    EXPECT_TRUE(IsFifo(SlotPath(4)));
    EXPECT_EQ(ReadBytes(SlotPath(5)), QByteArray("kept"));
    // Skipping untouched unreadable slots counts as success, so neither the status nor a notice
    // reports them.
    EXPECT_EQ(Status(), u"True"_s);
    EXPECT_EQ(Notice(), nullptr);

    // Typed into: Save tries to write that slot. A FIFO is never replaced by a file, so
    // the failure is told and the text stays; the untyped folder slot is no failure.
    Type(Slot(4), u"new"_s);
    // Only slot 4 was typed into, so the notice has to name it and leave out slot 3, although both
    // paths are still unusable.
    EXPECT_FALSE(form.SaveSlots());
    ASSERT_NE(Notice(), nullptr);
    EXPECT_TRUE(Notice()->text().contains(u"スロット4"_s)) << Notice()->text().toStdString();
    EXPECT_FALSE(Notice()->text().contains(u"スロット3"_s));
    EXPECT_TRUE(IsFifo(SlotPath(4)));
    EXPECT_TRUE(IsDirectory(SlotPath(3)));
    EXPECT_EQ(Slot(4)->text(), u"new"_s);
}

TEST_F(Form1Test, StartNoticeIsShownOnceAfterTheWindowShows) {
    // A folder in the place of slot 2's file is the simplest way to make the start report
    // something.
    QDir().mkpath(SlotPath(2));
    Form1& form = ShownForm();
    // The notice opens from the event loop some time after the window shows, hence the repeated
    // check instead of a single one.
    QTRY_VERIFY(Notice() && Notice()->isVisible());
    EXPECT_EQ(Notice()->text(), form.StartNotice());
    Notice()->accept();
    // The box must be gone as a child of the window and not merely hidden, since Notice() would
    // find a hidden one as well.
    QTRY_COMPARE(Notice(), nullptr);
    form.hide();
    form.show();
    // A second notice would need the event loop to appear, so pending events are run before its
    // absence is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(Notice(), nullptr) << "told once";
}

TEST_F(Form1Test, FailedSaveTellsWhichSlotsAndKeepsTheTexts) {
    QDir().mkpath(SlotPath(2) + u"/inside"_s); // a folder in the file's place
    PutSlotFile(6, "old six");
    Form1& form = LoadedForm();
    // Slot 2 came up empty because its file is a folder; typing makes it an edited slot that Save
    // must try to write.
    Type(Slot(2), u"two"_s);
    Slot(6)->setText(u"new six"_s);
    EXPECT_FALSE(form.SaveSlots());

    ASSERT_NE(Notice(), nullptr);
    const QString said = Notice()->text();
    EXPECT_TRUE(said.contains(u"スロット2"_s)) << said.toStdString();
    EXPECT_FALSE(said.contains(u"スロット6"_s)) << said.toStdString();
    EXPECT_EQ(Slot(2)->text(), u"two"_s);
    // The inner folder survives, which shows that Save did not clear the way by deleting what
    // stood there.
    EXPECT_TRUE(IsDirectory(SlotPath(2) + u"/inside"_s));
    EXPECT_EQ(ReadBytes(SlotPath(6)), QByteArray("new six")) << "the other slots are saved";
    EXPECT_EQ(Status(), u"True"_s) << "slot 6's outcome comes last";
    // The failed slot stays unsaved, so the window as a whole still has unsaved edits although
    // slot 6 was written.
    EXPECT_TRUE(form.HasUnsavedEdits());

    // The outcome of each slot goes through Textuso in order.
    Slot(6)->setText(u"six again"_s);
    // textChanged fires only when the text differs, so the start value must differ from the first
    // outcome. The outcomes are True for slot 1, False for slot 2 and True for slots 3 to 6, and
    // the repeated ones are silent: True, False, True is recorded.
    Box(u"Textuso"_s)->setText(u"うそ"_s);
    QStringList outcomes;
    QObject::connect(Box(u"Textuso"_s), &QLineEdit::textChanged,
                     [&](const QString& text) { outcomes << text; });
    form.せーぶ_Click();
    EXPECT_EQ(outcomes, QStringList({u"True"_s, u"False"_s, u"True"_s}))
        << outcomes.join(u',').toStdString();
}

TEST_F(Form1Test, SaveWithoutADataFolderTellsEverySlotsFailure) {
    Form1& form = LoadedForm();
    Slot(3)->setText(u"kept in the window"_s);
    // Only the parent folder is made; a plain file then takes the data folder's own name, so
    // neither the folder nor any slot file can be created.
    QDir().mkpath(QFileInfo(Module1::DataFolder()).path());
    WriteBytes(Module1::DataFolder(), "a file where the folder belongs");
    // Starting from "True" makes the first "False" a change that is signalled. value(0) gives an
    // empty text if nothing was signalled, so the check fails cleanly.
    Box(u"Textuso"_s)->setText(u"True"_s); // as an earlier save left it
    QStringList outcomes;
    QObject::connect(Box(u"Textuso"_s), &QLineEdit::textChanged,
                     [&](const QString& text) { outcomes << text; });

    EXPECT_FALSE(form.SaveSlots());
    EXPECT_EQ(Status(), u"False"_s) << "slot 6's outcome";
    EXPECT_EQ(outcomes.value(0), u"False"_s) << outcomes.join(u',').toStdString();
    ASSERT_NE(Notice(), nullptr);
    // Slots without a text are named as well, since their files were to be created by this save
    // and could not be.
    for (int slot = 1; slot <= 6; ++slot)
        EXPECT_TRUE(Notice()->text().contains(u"スロット"_s + QString::number(slot))) << slot;
    EXPECT_EQ(Slot(3)->text(), u"kept in the window"_s);
    // removeRecursively in the fixture works on folders and would leave this plain file behind for
    // the next test.
    QFile::remove(Module1::DataFolder());
}

// ---- Drafts and changes made by other programs ----

// The draft file's content once the window has written it (typing has paused).
bool DraftHolds(int slot, const QByteArray& utf8) {
    // Polls the draft file while events run, because the window writes it from a timer. Slots
    // count from 1 here and from 0 in DraftPath, so slot 5 is looked up as 4.
    return QTest::qWaitFor(
        [&] {
            return SlotStore::ParseDraft(ReadBytes(SlotStore::DraftPath(slot - 1))).text ==
                   QString::fromUtf8(utf8);
        },
        30000);
}

// Same shift as above: the test's slot 1 is draft 0.
bool DraftExists(int slot) {
    return QFileInfo::exists(SlotStore::DraftPath(slot - 1));
}

TEST_F(Form1Test, UnsavedTextsComeBackFromDraftsAfterAnAbruptEnd) {
    PutSlotFile(2, "saved two");
    PutSlotFile(4, "saved four");
    Form1& first = LoadedForm();
    // Typed at the end, so the draft has to hold the saved text followed by the addition.
    Type(Slot(2), u"と追記"_s);
    Slot(5)->setText(u"新しい\r\n下書き"_s);
    // Slot 4 is edited and put back before the pause, so its text equals the file's when the
    // drafts are written.
    Slot(4)->setText(u"changed"_s);
    Slot(4)->setText(u"saved four"_s); // back to the saved text: no draft
    // The waits for slots 5 and 2 come before the check on slot 4: before any draft was written, a
    // missing one would prove nothing.
    ASSERT_TRUE(DraftHolds(5, "新しい\r\n下書き"));
    ASSERT_TRUE(DraftHolds(2, "saved twoと追記"));
    EXPECT_FALSE(DraftExists(4));
    EXPECT_TRUE(first.HasUnsavedEdits());
    form_.reset(); // ended without a close, as by a crash

    Form1& second = LoadedForm();
    // The draft wins over the older file text when the two differ.
    EXPECT_EQ(Slot(2)->text(), u"saved twoと追記"_s);
    EXPECT_EQ(Slot(5)->text(), u"新しい\r\n下書き"_s);
    EXPECT_EQ(Slot(4)->text(), u"saved four"_s);
    EXPECT_TRUE(second.HasUnsavedEdits()) << "restored, not saved";
    EXPECT_EQ(ReadBytes(SlotPath(2)), "saved two") << "a draft never writes a slot file";
    const QString notice = second.StartNotice();
    // The start notice names the slots that were restored, so that the user knows those texts are
    // not saved yet.
    EXPECT_TRUE(notice.contains(u"スロット2"_s) && notice.contains(u"スロット5"_s))
        << notice.toStdString();
    EXPECT_FALSE(notice.contains(u"スロット4"_s));

    // A draft that matches its file is dropped, and nothing is told.
    form_.reset();
    // The same texts in CP932, as a save by another copy of the program leaves them.
    PutSlotFile(5, QByteArray("\x90\x56\x82\xB5\x82\xA2\r\n\x89\xBA\x8F\x91\x82\xAB"));
    PutSlotFile(2, QByteArray("saved two\x82\xC6\x92\xC7\x8B\x4C"));
    // The draft and the file differ in bytes, since the file is in CP932, but not in text. The
    // comparison has to be made on the decoded texts for the draft to be dropped.
    EXPECT_TRUE(LoadedForm().StartNotice().isEmpty()) << Form().StartNotice().toStdString();
    EXPECT_FALSE(Form().HasUnsavedEdits());
    EXPECT_FALSE(DraftExists(2));
    EXPECT_FALSE(DraftExists(5));
}

TEST_F(Form1Test, AnUneditedSlotTakesItsFileChangedOnDiskAndSaveLeavesThatFile) {
    PutSlotFile(3, "before");
    PutSlotFile(4, "gone soon");
    ShownForm();
    // Written in full under another name first, then renamed into place, so the window cannot load
    // a half-written text.
    const QString outside = SlotPath(3) + u".outside"_s;
    WriteBytes(outside, "\x82\xDB\x82\xDE written outside");
    ASSERT_TRUE(QFile::rename(SlotPath(3), SlotPath(3) + u".old"_s));
    ASSERT_TRUE(QFile::rename(outside, SlotPath(3))); // replaced by rename, as editors do
    QFile::remove(SlotPath(3) + u".old"_s);
    QFile::remove(SlotPath(4));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Slot(3)->text() == u"ぽむ written outside"_s; }, 30000))
        << Slot(3)->text().toStdString();
    // A deleted file empties its unedited slot, just as a changed file replaces the text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Slot(4)->text().isEmpty(); }, 30000));
    // Text taken over from disk is not an edit; if it were, the save below would write it back.
    EXPECT_FALSE(Form().HasUnsavedEdits());

    const QFileInfo before(SlotPath(3));
    // Replacing the file by rename would give it another inode, so an equal number shows that it
    // is still the outside program's file.
    const ino_t inode = Inode(SlotPath(3));
    // Gives Save something real to write, so that leaving slots 3 and 4 alone is a choice and not
    // the result of a save that does nothing.
    Slot(1)->setText(u"another slot"_s);
    EXPECT_TRUE(Form().SaveSlots());
    EXPECT_EQ(ReadBytes(SlotPath(1)), "another slot");
    EXPECT_EQ(ReadBytes(SlotPath(3)), "\x82\xDB\x82\xDE written outside");
    EXPECT_EQ(QFileInfo(SlotPath(3)).lastModified(), before.lastModified()) << "not rewritten";
    EXPECT_EQ(Inode(SlotPath(3)), inode);
    EXPECT_FALSE(QFileInfo::exists(SlotPath(4))) << "a file that disappeared is not recreated";
    EXPECT_EQ(Status(), u"True"_s);
}

// The question when both a slot and its file changed, and which text each answer keeps
// (what Save then does with each choice is the slot session's, tested there).
TEST_F(Form1Test, AnEditedSlotWhoseFileChangedOnDiskAsksWhichToKeep) {
    struct Case {
        // Each row gives the button clicked, the bytes expected in the file afterwards and the
        // text expected in the window. Cancel is the row where the two stay different.
        const char* label;
        QMessageBox::StandardButton answer;
        QByteArray onDisk;
        QString shown;
    };
    const Case cases[] = {
        {"window's text", QMessageBox::Yes, "in the window", u"in the window"_s},
        {"file's text", QMessageBox::No, "from outside", u"from outside"_s},
        {"cancel keeps both", QMessageBox::Cancel, "from outside", u"in the window"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The old window must be gone before slot 2's file is laid out again, or it would treat
        // that as a change from outside.
        form_.reset();
        PutSlotFile(2, "loaded");
        Form1& form = ShownForm();
        Slot(2)->setText(u"in the window"_s);
        // The order matters: the slot is edited first and its file changed after, so the window
        // cannot take the new text by itself and Save has to ask.
        PutSlotFile(2, "from outside");

        // Exists before the save, because SaveSlots does not return until the question is
        // answered.
        ModalAnswerer answerer(c.answer);
        (void)form.SaveSlots(); // false for キャンセル: the edit stays unsaved
        ASSERT_TRUE(answerer.Answered());
        EXPECT_EQ(answerer.Text(), u"スロット2 のファイル (data2.dat) は、ほかのプログラムによって"
                                   u"変更されています。どちらの内容を残しますか？"_s);
        QStringList buttons = answerer.ButtonTexts();
        // The order of a message box's buttons depends on the platform's style, so both lists are
        // sorted before they are compared.
        buttons.sort();
        QStringList expectedButtons{u"ウィンドウの内容(&W)"_s, u"ファイルの内容(&F)"_s,
                                    u"キャンセル"_s};
        expectedButtons.sort();
        EXPECT_EQ(buttons, expectedButtons);
        // Yes overwrites the file, while No and Cancel both leave the outside text in it; only the
        // window's text tells those two apart.
        EXPECT_EQ(ReadBytes(SlotPath(2)), c.onDisk);
        EXPECT_EQ(Slot(2)->text(), c.shown);
        EXPECT_EQ(Notice(), nullptr) << "a choice is no failure";
    }
}

// The conflict question opens by itself, perhaps while the user types: an Enter typed
// as it opens (into whatever has the keyboard focus in it) keeps both texts and trashes
// nothing.
TEST_F(Form1Test, AnEnterAsTheConflictQuestionOpensChangesNothing) {
    // The name begins like slot 2's file, data2, which is how the copy belongs to that slot.
    const QString copyName = u"data2.sync-conflict-20261217-101010-ABCDEF7.dat"_s;
    const QString copy = Module1::DataFolder() + u'/' + copyName;
    PutSlotFile(2, "mine");
    WriteBytes(copy, "theirs");
    bool typed = false;
    // Set up before the window is shown, since the question may open while ShownForm still waits
    // and would then block it.
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A message box is a QDialog too. It is passed over, so a plain notice is not mistaken for
        // the question.
        if (!question || qobject_cast<QMessageBox*>(question))
            return;
        // Stopped before the key is sent, so the timer cannot fire again and type a second Enter.
        look.stop();
        QWidget* focus = question->focusWidget();
        QTest::keyClick(focus ? focus : question, Qt::Key_Return);
        typed = true;
        if (question->isVisible()) { // the Enter answered nothing: fail, not hang
            ADD_FAILURE() << "the question is still open";
            question->reject();
        }
    });
    look.start();
    Form1& form = ShownForm();
    // Both conditions are needed: before the question opens there is no modal window either, and
    // after the key is typed the question may still be closing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return typed && !QApplication::activeModalWidget(); }, 30000))
        << "the conflict question, answered by Enter";
    EXPECT_EQ(ReadBytes(SlotPath(2)), "mine");
    EXPECT_EQ(ReadBytes(copy), "theirs") << "the copy stays in the data folder";
    EXPECT_EQ(Slot(2)->text(), u"mine"_s);
    // Leaving the question open for later is not an edit, so closing the window would ask nothing.
    EXPECT_FALSE(form.HasUnsavedEdits());
    EXPECT_EQ(Notice(), nullptr);
}

// Big texts are encoded while the slots before them are written; each file still gets
// its own slot's text, also when Save stops to ask about one of them.
TEST_F(Form1Test, BigSlotsAreSavedExactlyAroundAQuestion) {
    // This many characters plus the slot's digit puts every slot above the size from which texts
    // are encoded ahead.
    const QString big(SlotStore::kEncodedAheadFrom, u'あ');
    // Each あ takes two bytes in CP932, so a text of n of them and one digit makes a file of 2n + 1
    // bytes.
    const QByteArray bigBytes = QByteArray("\x82\xA0").repeated(big.size());
    PutSlotFile(3, "loaded");
    Form1& form = ShownForm();
    // The digit at the end is the only difference between the texts, so a file that received
    // another slot's text is recognised by it.
    for (int slot = 1; slot <= 6; ++slot)
        Slot(slot)->setText(big + QString::number(slot));
    // Changed after slot 3 was edited, so Save stops in the middle of the slots to ask, with big
    // texts before and after it.
    PutSlotFile(3, "from outside");

    ModalAnswerer answerer(QMessageBox::No); // slot 3 keeps the file's text
    EXPECT_TRUE(form.SaveSlots());
    ASSERT_TRUE(answerer.Answered());
    for (int slot = 1; slot <= 6; ++slot) {
        const QByteArray expected =
            slot == 3 ? QByteArray("from outside") : bigBytes + QByteArray::number(slot);
        // Compared inside EXPECT_TRUE so that a failure prints the slot's number instead of two
        // huge byte strings.
        EXPECT_TRUE(ReadBytes(SlotPath(slot)) == expected) << "slot " << slot;
    }
    EXPECT_EQ(Slot(3)->text(), u"from outside"_s);
    EXPECT_FALSE(form.HasUnsavedEdits());
}

// ---- Close ----

// The ways a window is closed: its close box (the window system's close request), the
// menu entry とじる, and the session's end (the session manager is answered first, then
// Qt closes the window unless the user cancelled the end).
enum class CloseBy { CloseBox, MenuClose, SessionEnd };

void Close(Form1& form, CloseBy by) {
    switch (by) {
    case CloseBy::CloseBox: {
        // Sent to the native window's object, the way a request from the window system arrives, so
        // the path through QWindow is covered as well.
        QCloseEvent request;
        QCoreApplication::sendEvent(form.windowHandle(), &request);
        break;
    }
    case CloseBy::MenuClose:
        form.findChild<QAction*>(u"とじる"_s)->trigger();
        break;
    case CloseBy::SessionEnd: {
        testing_support::SessionEndAnswer session(true);
        form.AnswerSessionEnd(session);
        // Answering the session manager is not yet the close: the user may still cancel the end,
        // so no placement may be on disk at this point.
        EXPECT_FALSE(QFileInfo::exists(SettingsPath())) << "stored before the window closed";
        // Follows what Qt does next, closing the window unless the end was cancelled.
        if (!session.cancelled)
            form.close();
        break;
    }
    }
}

// The placement stored for a window closed at (200, 150) on this screen (96 dots per
// inch, no window frame): 1440 twips to the inch, so 15 to the pixel.
void ExpectStoredAt200By150(const Form1& form) {
    // The fixed numbers below hold only under these conditions, so they are asserted first. A
    // failure leaves this helper only, not the test that called it.
    ASSERT_EQ(form.logicalDpiX(), 96);
    ASSERT_EQ(form.logicalDpiY(), 96);
    ASSERT_EQ(form.frameGeometry().topLeft(), QPoint(200, 150)) << "no frame here";
    const QSettings settings(SettingsPath(), QSettings::IniFormat);
    // 200 pixels times 15 are 3000 twips from the left, and 150 times 15 are 2250 from the top.
    EXPECT_EQ(settings.value(u"WindowPos/Left"_s).toString(), u"3000"_s);
    EXPECT_EQ(settings.value(u"WindowPos/Top"_s).toString(), u"2250"_s);
}

// The placement is stored when the window really closes, and never when the close is
// cancelled: each way of closing, with and without unsaved edits, and each answer to
// the question about them. What becomes of the edits is the slot session's.
TEST_F(Form1Test, ThePlacementIsStoredWhenTheWindowClosesAndOnlyThen) {
    // Each way of closing is crossed with no edits and with the three answers, making twelve rows.
    // Only the three Cancel rows keep the window open.
    struct Case {
        const char* label;
        CloseBy by;
        std::optional<QMessageBox::StandardButton> answer; // nullopt: no edits, nothing asked
        bool closes;
    };
    const Case cases[] = {
        {"close box, no edits", CloseBy::CloseBox, std::nullopt, true},
        {"close box, 保存", CloseBy::CloseBox, QMessageBox::Save, true},
        {"close box, 破棄", CloseBy::CloseBox, QMessageBox::Discard, true},
        {"close box, キャンセル", CloseBy::CloseBox, QMessageBox::Cancel, false},
        {"とじる, no edits", CloseBy::MenuClose, std::nullopt, true},
        {"とじる, 保存", CloseBy::MenuClose, QMessageBox::Save, true},
        {"とじる, 破棄", CloseBy::MenuClose, QMessageBox::Discard, true},
        {"とじる, キャンセル", CloseBy::MenuClose, QMessageBox::Cancel, false},
        {"session end, no edits", CloseBy::SessionEnd, std::nullopt, true},
        {"session end, 保存", CloseBy::SessionEnd, QMessageBox::Save, true},
        {"session end, 破棄", CloseBy::SessionEnd, QMessageBox::Discard, true},
        {"session end, キャンセル", CloseBy::SessionEnd, QMessageBox::Cancel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row starts from nothing: the old window goes first, then slot files, drafts and
        // settings, since a leftover draft would bring back an edit and leftover settings would
        // look like a stored placement.
        form_.reset();
        QDir(Module1::DataFolder()).removeRecursively();
        QDir(SlotStore::DraftFolder()).removeRecursively();
        QFile::remove(SettingsPath());
        Form1& form = ShownForm();
        form.move(200, 150);
        // A move may take effect only after events have run, so the position is awaited before
        // closing stores it.
        QTRY_COMPARE(form.pos(), QPoint(200, 150));
        if (c.answer)
            Slot(1)->setText(u"edited"_s);

        // For a row without edits Cancel is only a filler: if a question did appear, the window
        // would stay open and the checks below would fail.
        ModalAnswerer answerer(c.answer.value_or(QMessageBox::Cancel));
        Close(form, c.by);
        // One answer was given, so Answered() is true as soon as one box was seen and false when
        // nothing was asked.
        EXPECT_EQ(answerer.Answered(), c.answer.has_value());
        if (c.answer) {
            EXPECT_EQ(answerer.Text(), u"保存していない変更があります。保存してから閉じますか？"_s);
            QStringList buttons = answerer.ButtonTexts();
            buttons.sort();
            QStringList expectedButtons{u"保存"_s, u"破棄"_s, u"キャンセル"_s};
            expectedButtons.sort();
            EXPECT_EQ(buttons, expectedButtons);
        }
        EXPECT_EQ(form.isVisible(), !c.closes);
        EXPECT_EQ(QFileInfo::exists(SettingsPath()), c.closes) << "placement stored";
        // A cancelled close has no placement to examine, and a missing file was already reported
        // above.
        if (!c.closes || !QFileInfo::exists(SettingsPath()))
            continue;
        // The closed window is hidden but still exists, so its resolution and frame can be read
        // here.
        ExpectStoredAt200By150(form);
    }
}

TEST_F(Form1Test, SaveAnswerThatFailsKeepsTheWindowOpen) {
    // The folder in the place of slot 1's file makes the save fail later, and already causes a
    // notice at the start.
    QDir().mkpath(SlotPath(1) + u"/inside"_s);
    Form1& form = ShownForm();
    QTRY_VERIFY(Notice()); // the start notice about slot 1
    // The start notice is dismissed before the answerer exists, so that the answer goes to the
    // question about saving and the notice found at the end is the failed save's.
    Notice()->accept();
    QTRY_COMPARE(Notice(), nullptr);
    Type(Slot(1), u"edited"_s);

    ModalAnswerer answerer(QMessageBox::Save);
    // close() returns false when the window refuses the request, which it must do here or the
    // typed text would be lost.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(answerer.Answered());
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(QFileInfo::exists(SettingsPath())) << "no placement for a close that failed";
    // The failure notice may appear only after the close call has returned, so it is awaited.
    QTRY_VERIFY(Notice() && Notice()->text().contains(u"スロット1"_s));
}

TEST_F(Form1Test, とじるStoresThePlacementAndCloses) {
    Form1& form = ShownForm();
    form.move(200, 150);
    QTRY_COMPARE(form.pos(), QPoint(200, 150));
    // Calls the handler directly, while the placement test above reaches it through the menu
    // action.
    form.とじる_Click();
    EXPECT_FALSE(form.isVisible());
    ExpectStoredAt200By150(form);
    const QSettings settings(SettingsPath(), QSettings::IniFormat);
    // Only the presence of the size is checked, because its value follows from the fixed layout
    // and the menu bar's height.
    for (const char* key : {"Width", "Height"})
        EXPECT_TRUE(settings.contains(u"WindowPos/"_s + QLatin1StringView(key))) << key;

    // The next start comes back there.
    form_.reset();
    // Loading alone restores the position, before the window is shown, so it does not have to jump
    // there afterwards.
    EXPECT_EQ(LoadedForm().pos(), QPoint(200, 150));
}

// Here nothing keeps a window above the others (the null side of the platform): each
// request writes its outcome, 0. The X11 outcomes are tested in test_topmost_x11.
TEST_F(Form1Test, いちばん上TwiceWritesTheRequestsOutcomeTwice) {
    Form1& form = ShownForm();
    // The expected outcome depends on the null platform, so the test stops here if another one is
    // in use.
    ASSERT_EQ(Platform::Current().Name(), u"null"_s);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Put back before each attempt; otherwise the "0" of the first request would let a second
        // one that writes nothing pass.
        Box(u"Textuso"_s)->setText(u"うそ"_s);
        form.いちばん上_Click();
        EXPECT_EQ(Status(), u"0"_s);
    }
}

} // namespace
