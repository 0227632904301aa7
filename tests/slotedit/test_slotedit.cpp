// The slot editor against QLineEdit: the same keys, input-method events, clipboard,
// clicks and drops (the steps of editor_steps.h) must leave the same text, caret and
// selection, on short texts and, for edits near the caret, on a 1 MiB text.
#include "editor_steps.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLibraryInfo>
#include <QMenu>
#include <QMimeData>
#include <QTranslator>
#include <gtest/gtest.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace editor_steps;

const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
// Holds both jobs of this pair in the cases below: selecting by words with the arrow keys, and
// redo as Ctrl+Shift+Z.
const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Takes `steps` on `edit` from `text` with the caret at `cursor`.
template <typename Edit>
Snapshot RunSteps(Edit& edit, const QString& text, int cursor, const std::vector<Step>& steps) {
    // A new driver remembers no composition, and StartWith gives the text and caret afresh, so a
    // run depends only on its arguments, the box's size and the clipboards. The snapshot is taken
    // once, after the last step: a difference that a later step evens out goes unseen.
    Driver driver(edit);
    driver.StartWith(text, cursor);
    for (const Step& step : steps)
        driver.Apply(step);
    return SnapshotOf(edit);
}

// Takes `steps` on a box alone.
void Take(QWidget& edit, const std::vector<Step>& steps) {
    // Unlike RunSteps this never calls StartWith, so the box keeps its text, caret, selection and
    // history from one call to the next. The driver is new each time, though: a composition begun
    // in one call is not counted in when a mouse step of the next call works out its point.
    Driver driver(edit);
    for (const Step& step : steps)
        driver.Apply(step);
}

// One run to take on both boxes. It holds no expected outcome, since that is whatever QLineEdit
// shows after the same steps.
struct Case {
    const char* name;
    QString text;
    // Counted in UTF-16 code units, not in characters: in "a😀b" the emoji takes units 1 and 2, so
    // a caret of 3 stands between it and the b.
    int cursor;
    std::vector<Step> steps;
    bool local; // stays within a few dozen characters of the caret
};

// Three emoji of two code units each and two joiners, 8 units in all. That is why the case
// stepping left over "a" and this family starts with its caret at 9.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // one cluster
const QString kThumb = u"\U0001F44D\U0001F3FD"_s;                        // one cluster
// One code point but two code units, so caret positions within a run of these go up by 2 for each
// indicator and by 4 for each flag.
const QString kFlagHalf = u"\U0001F1EF"_s; // a regional indicator: two make a flag

// `count` regional indicators in a row: pairs from the first make flags, an odd last one
// stands alone.
QString RegionalIndicators(int count) {
    // With 41 indicators the run is 82 units long, 20 flags and a lone one, and a caret at 82
    // stands just after the lone one. With 45 after the three units of "日本 ", a caret at 63 has 30
    // indicators before it, so it stands between two flags and not inside one.
    QString run;
    for (int i = 0; i < count; ++i)
        run += kFlagHalf;
    return run;
}

std::vector<Case> Cases() {
    // A step that can travel to an end of the text or take all of it (Home, End, Ctrl+A) needs
    // `local` false. The megabyte test runs the local cases with its own text and caret, taking
    // only the steps from here, and its reference box knows no more than 300 units to either side
    // of the caret.
    return {
        {"type into empty", u""_s, 0, {Type(u"abc"_s), Type(u"日本"_s)}, true},
        {"type in the middle", u"hello"_s, 2, {Type(u"XY"_s)}, true},
        {"backspace in the middle", u"hello"_s, 3, {Press(Qt::Key_Backspace)}, true},
        {"backspace at the start", u"hello"_s, 0, {Press(Qt::Key_Backspace)}, true},
        {"backspace takes a surrogate pair", u"a😀b"_s, 3, {Press(Qt::Key_Backspace)}, true},
        {"delete takes a whole cluster",
         u"a"_s + kThumb + u"b"_s,
         1,
         {Press(Qt::Key_Delete)},
         true},
        {"delete at the end", u"abc"_s, 3, {Press(Qt::Key_Delete)}, true},
        {"right over a combining mark", u"e\u0301x"_s, 0, {Press(Qt::Key_Right)}, true},
        {"left over a joined family", u"a"_s + kFamily, 9, {Press(Qt::Key_Left)}, true},
        {"right then shift right over emoji",
         u"😀😀😀"_s,
         0,
         {Press(Qt::Key_Right), Press(Qt::Key_Right, kShift)},
         true},
        {"home and end",
         u"hello world"_s,
         4,
         {Press(Qt::Key_End), Type(u"!"_s), Press(Qt::Key_Home), Type(u"¡"_s)},
         false},
        {"shift home and shift end",
         u"hello world"_s,
         4,
         {Press(Qt::Key_Home, kShift), Press(Qt::Key_End, kShift)},
         false},
        {"words forward",
         u"hello world,  foo.bar"_s,
         0,
         {Press(Qt::Key_Right, kCtrl), Press(Qt::Key_Right, kCtrl), Press(Qt::Key_Right, kCtrl),
          Press(Qt::Key_Right, kCtrl)},
         true},
        {"words backward",
         u"hello world,  foo.bar"_s,
         21,
         {Press(Qt::Key_Left, kCtrl), Press(Qt::Key_Left, kCtrl), Press(Qt::Key_Left, kCtrl)},
         true},
        {"japanese words",
         u"日本語のテキストです。次の文"_s,
         0,
         {Press(Qt::Key_Right, kCtrl), Press(Qt::Key_Right, kCtrl),
          Press(Qt::Key_Right, kCtrlShift)},
         true},
        {"words across line breaks",
         u"one\ntwo\r\nthree\u2028four"_s,
         0,
         {Press(Qt::Key_Right, kCtrl), Press(Qt::Key_Right, kCtrl), Press(Qt::Key_Right, kCtrl),
          Press(Qt::Key_Left, kCtrlShift)},
         true},
        {"select left and type over",
         u"abcdef"_s,
         5,
         {Press(Qt::Key_Left, kShift), Press(Qt::Key_Left, kShift), Type(u"X"_s)},
         true},
        {"selection collapses on right",
         u"abcdef"_s,
         1,
         {Press(Qt::Key_Right, kShift), Press(Qt::Key_Right, kShift), Press(Qt::Key_Right)},
         true},
        {"selection collapses on left",
         u"abcdef"_s,
         4,
         {Press(Qt::Key_Left, kShift), Press(Qt::Key_Left, kShift), Press(Qt::Key_Left)},
         true},
        {"shift selection turns back",
         u"abcdef"_s,
         3,
         {Press(Qt::Key_Right, kShift), Press(Qt::Key_Left, kShift), Press(Qt::Key_Left, kShift)},
         true},
        {"select all and backspace",
         u"abc def"_s,
         2,
         {Press(Qt::Key_A, kCtrl), Press(Qt::Key_Backspace)},
         false},
        {"select all, cut and paste twice",
         u"abc def"_s,
         2,
         {Press(Qt::Key_A, kCtrl), Press(Qt::Key_X, kCtrl), Press(Qt::Key_V, kCtrl),
          Press(Qt::Key_V, kCtrl)},
         false},
        {"copy a selection and paste it",
         u"abc def"_s,
         0,
         {Press(Qt::Key_Right, kCtrlShift), Press(Qt::Key_C, kCtrl), Press(Qt::Key_End),
          Press(Qt::Key_V, kCtrl)},
         false},
        {"paste keeps line breaks",
         u"ab"_s,
         1,
         {Clip(u"x\ny\r\nz"_s), Press(Qt::Key_V, kCtrl)},
         true},
        {"paste over a selection",
         u"abcdef"_s,
         1,
         {Clip(u"ZZ"_s), Press(Qt::Key_Right, kShift), Press(Qt::Key_Right, kShift),
          Press(Qt::Key_V, kCtrl)},
         true},
        {"undo a typed run",
         u"ab"_s,
         2,
         {Type(u"c"_s), Type(u"d"_s), Press(Qt::Key_Z, kCtrl)},
         true},
        {"undo stops at a caret move",
         u"ab"_s,
         2,
         {Type(u"c"_s), Press(Qt::Key_Left), Type(u"d"_s), Press(Qt::Key_Z, kCtrl)},
         true},
        {"undo twice across a caret move",
         u"ab"_s,
         2,
         {Type(u"c"_s), Press(Qt::Key_Left), Type(u"d"_s), Press(Qt::Key_Z, kCtrl),
          Press(Qt::Key_Z, kCtrl)},
         true},
        {"undo typing over a selection brings it back",
         u"abcdef"_s,
         4,
         {Press(Qt::Key_Left, kShift), Press(Qt::Key_Left, kShift), Type(u"X"_s), Type(u"Y"_s),
          Press(Qt::Key_Z, kCtrl)},
         true},
        {"undo backspaces then typing",
         u"abcdef"_s,
         6,
         {Press(Qt::Key_Backspace), Press(Qt::Key_Backspace), Type(u"x"_s),
          Press(Qt::Key_Z, kCtrl)},
         true},
        {"undo a run of backspaces",
         u"abcdef"_s,
         6,
         {Press(Qt::Key_Backspace), Press(Qt::Key_Backspace), Type(u"x"_s), Press(Qt::Key_Z, kCtrl),
          Press(Qt::Key_Z, kCtrl)},
         true},
        {"undo a run of deletes",
         u"abcdef"_s,
         1,
         {Press(Qt::Key_Delete), Press(Qt::Key_Delete), Press(Qt::Key_Z, kCtrl)},
         true},
        {"redo after undo",
         u"ab"_s,
         2,
         {Type(u"c"_s), Type(u"d"_s), Press(Qt::Key_Z, kCtrl), Press(Qt::Key_Z, kCtrlShift)},
         true},
        {"redo a paste",
         u"ab"_s,
         1,
         {Clip(u"12"_s), Press(Qt::Key_V, kCtrl), Type(u"x"_s), Press(Qt::Key_Z, kCtrl),
          Press(Qt::Key_Z, kCtrl), Press(Qt::Key_Z, kCtrlShift)},
         true},
        {"redo a paste at the end",
         u"ab"_s,
         2,
         {Clip(u"12"_s), Press(Qt::Key_V, kCtrl), Type(u"x"_s), Press(Qt::Key_Z, kCtrl),
          Press(Qt::Key_Z, kCtrl), Press(Qt::Key_Z, kCtrlShift)},
         true},
        {"new typing drops redo",
         u"ab"_s,
         2,
         {Type(u"c"_s), Press(Qt::Key_Z, kCtrl), Type(u"d"_s)},
         true},
        {"ctrl backspace deletes a word",
         u"hello big world"_s,
         10,
         {Press(Qt::Key_Backspace, kCtrl)},
         true},
        {"ctrl delete deletes a word",
         u"hello big world"_s,
         6,
         {Press(Qt::Key_Delete, kCtrl)},
         true},
        {"ctrl chords type nothing", u"ab"_s, 1, {Key{Qt::Key_Q, kCtrl, u"\x11"_s}}, true},
        {"return is left to the window", u"ab"_s, 1, {Press(Qt::Key_Return)}, true},
        {"left over a lone regional indicator after a long run of flags",
         RegionalIndicators(41) + u"abc"_s,
         82,
         {Press(Qt::Key_Left), Press(Qt::Key_Left, kShift)},
         true},
        {"right over flags far from where the run starts",
         u"日本 "_s + RegionalIndicators(45) + u" ok"_s,
         63,
         {Press(Qt::Key_Right), Press(Qt::Key_Right, kShift), Press(Qt::Key_Right, kShift)},
         true},
        {"input method commit", u"ab"_s, 1, {Compose{u"にほ"_s, {}}, Compose{{}, u"日本"_s}}, true},
        {"input method replaces before the caret",
         u"abcd"_s,
         3,
         {Compose{{}, u"Z"_s, -2, 2}},
         true},
        {"input method over a selection",
         u"abcd"_s,
         1,
         {Press(Qt::Key_Right, kShift), Compose{u"か"_s, {}}, Compose{{}, u"火"_s}},
         true},
    };
}

// The fixture holds no state, as each test builds its own boxes. The clipboard is shared by the
// whole process, so a test that depends on its content has to set it first.
class SlotEditTest : public testing::Test {};

TEST_F(SlotEditTest, EditsShortTextsAsALineEditDoes) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        SlotEdit edit;
        // This box has its length limit raised to the largest int, so that a limit of QLineEdit's
        // own never decides what is expected.
        const auto reference = ReferenceEdit();
        // Reset before each of the two runs, because the snapshot includes the clipboard and the
        // primary selection. Without the second reset, text copied by the line edit could be
        // pasted by the slot editor or be reported as its own.
        ResetClipboards();
        const Snapshot expected = RunSteps(*reference, c.text, c.cursor, c.steps);
        ResetClipboards();
        EXPECT_EQ(RunSteps(edit, c.text, c.cursor, c.steps), expected);
    }
}

// In a box of a usual size, from the usual clipboard and primary selection.
template <typename Edit>
Snapshot SeenAfter(Edit& edit, const QString& text, int cursor, const std::vector<Step>& steps) {
    // The size has to be set before the steps are taken: a mouse step aims at half the box's
    // height, here 15, and measures from where an empty line edit of the same size starts its
    // text. Equal sizes make the same step fall on the same place in both boxes.
    ResetClipboards();
    edit.resize(300, 30);
    return RunSteps(edit, text, cursor, steps);
}

// Like Case, but run in a box of a fixed size, so its steps may include mouse actions.
struct UserCase {
    const char* name;
    QString text;
    int cursor;
    std::vector<Step> steps;
    bool needsPrimary; // needs a platform with a primary selection and X11 keys (xcb)
};

// Each of the two code points is a surrogate pair, so the flag takes 4 code units.
const QString kFlag = u"🇯🇵"_s; // one cluster of two code points

// Where users noticed the slot editor acting unlike a line edit.
std::vector<UserCase> UserCases() {
    // Mouse steps count clusters from 0 in the text as shown, composition included. "ab cd"
    // composing "かん" at caret 2 shows "abかん cd", so cluster 3 is the ん. After "日本 " (clusters 0 to
    // 2), 31 indicators make 15 flags, clusters 3 to 17, and the lone one is cluster 18. Change
    // the text before a target and its number has to change too.
    return {
        {"shift end selects into the primary selection",
         u"ab cd"_s,
         0,
         {Press(Qt::Key_End, kShift)},
         true},
        {"shift arrows and select all reach the primary selection",
         u"ab cd"_s,
         1,
         {Press(Qt::Key_Right, kShift), Press(Qt::Key_Right, kCtrlShift), Press(Qt::Key_A, kCtrl)},
         true},
        {"an undo bringing a selection back puts it in the primary selection",
         u"abcdef"_s,
         4,
         {Press(Qt::Key_Left, kShift), Press(Qt::Key_Left, kShift), Type(u"X"_s),
          Primary(u"elsewhere"_s), Press(Qt::Key_Z, kCtrl)},
         true},
        {"ctrl shift insert pastes the primary selection",
         u"ab"_s,
         1,
         {Primary(u"P"_s), Press(Qt::Key_Insert, kCtrlShift)},
         true},
        {"shift insert pastes the clipboard", u"ab"_s, 1, {Press(Qt::Key_Insert, kShift)}, true},
        {"a middle click paste is its own undo step",
         u""_s,
         0,
         {Compose{{}, kThumb}, Primary(u"P"_s), Mouse{Mouse::MiddleClick}, Press(Qt::Key_Z, kCtrl)},
         true},
        {"typing after a middle click paste is another undo step",
         u"ab"_s,
         2,
         {Primary(u"P"_s), Mouse{Mouse::MiddleClick}, Type(u"x"_s), Press(Qt::Key_Z, kCtrl)},
         true},
        {"ctrl shift backspace deletes a word",
         u""_s,
         0,
         {Type(u"Hi There"_s), Press(Qt::Key_Backspace, kCtrlShift)},
         false},
        {"a click on the composing text goes on composing",
         u"ab cd"_s,
         2,
         {Compose{u"かん"_s, {}}, Mouse{Mouse::Click, 3}, Compose{{}, u"漢"_s}},
         false},
        {"a click past a composition",
         u"ab cd"_s,
         0,
         {Compose{u"かん"_s, {}}, Compose{{}, u"かん"_s}, Mouse{Mouse::Click, 3}},
         false},
        {"a double click selects a word", u"ab cd"_s, 0, {Mouse{Mouse::DoubleClick, 3}}, false},
        {"a double click on a lone regional indicator",
         u"日本 "_s + RegionalIndicators(3) + u" abc"_s,
         0,
         {Mouse{Mouse::DoubleClick, 4, 0.75}},
         false},
        // The box is never painted here, and QLineEdit scrolls only when painted: these
        // texts fit in the box.
        {"a double click on the lone regional indicator ending a run of flags",
         u"日本 "_s + RegionalIndicators(31) + u" abc"_s,
         0,
         {Mouse{Mouse::DoubleClick, 18, 0.25}},
         false},
        {"a click into a run of flags",
         u"ab "_s + RegionalIndicators(31) + u"cd"_s,
         0,
         {Mouse{Mouse::Click, 17, 0.75}, Press(Qt::Key_Left, kShift)},
         false},
        {"a drop at the end",
         u"ab"_s,
         0,
         {Mouse{Mouse::Drop, Mouse::kPastTheEnd, 0.5, 0, u"dropped"_s}},
         false},
    };
}

// Runs one half of the cases, those that need a primary selection or those that don't. Between
// them the two tests that call this cover the whole list.
void ExpectUserCasesAsALineEdit(bool needingPrimary) {
    for (const UserCase& c : UserCases()) {
        // Passing over the other half here, and not skipping the test, lets the remaining cases
        // run on a platform without a primary selection.
        if (c.needsPrimary != needingPrimary)
            continue;
        SCOPED_TRACE(c.name);
        SlotEdit edit;
        const auto reference = ReferenceEdit();
        const Snapshot expected = SeenAfter(*reference, c.text, c.cursor, c.steps);
        EXPECT_EQ(SeenAfter(edit, c.text, c.cursor, c.steps), expected);
    }
}

TEST_F(SlotEditTest, ActsAsALineEditWhereUsersNotice) {
    ExpectUserCasesAsALineEdit(false);
}

TEST_F(SlotEditTest, SelectionsAndPastesOfThePrimarySelectionAsInALineEdit) {
    // Without a primary selection PrimaryText gives an empty string for both boxes, so a
    // comparison would pass without having checked what these cases are about.
    if (!QGuiApplication::clipboard()->supportsSelection())
        GTEST_SKIP() << "no primary selection here: these run on X11 (test_slotedit_x11)";
    ExpectUserCasesAsALineEdit(true);
}

// Undo from the menu while composing: the composition is dropped, not shown on or
// committed later, and the caret sits where it would without it.
TEST_F(SlotEditTest, UndoWhileComposingDropsTheComposition) {
    SlotEdit edit;
    edit.resize(300, 30);
    Driver driver(edit);
    driver.Apply(Type(u"ab"_s));
    // The caret's place after "ab", to compare with once more text and a composition stand before
    // it.
    const QRect plain = edit.cursorRect();
    driver.Apply(Type(u"c"_s));
    driver.Apply(Compose{u"にほんご"_s, {}});
    // Makes sure the caret has moved on before the undo; otherwise its return to the start below
    // would prove little.
    ASSERT_NE(edit.cursorRect(), plain);
    // The menu entry reaches undo without a key press. "ab" and "c" were typed with no caret move
    // between them, so they count as one run and a single undo empties the box.
    driver.Apply(MenuUndo());
    EXPECT_EQ(edit.text(), u""_s);
    SlotEdit fresh;
    fresh.resize(300, 30);
    // An untouched box of the same size shows where the caret belongs in an empty text. Any width
    // still kept for the composition would set the two apart.
    EXPECT_EQ(edit.cursorRect(), fresh.cursorRect());
    // Nothing of the composition comes back with the next edit.
    driver.Apply(Type(u"x"_s));
    EXPECT_EQ(edit.text(), u"x"_s);
}

// A click on the composing text leaves the composition to the input method: it still
// shows, with the caret in it.
TEST_F(SlotEditTest, AClickOnTheCompositionKeepsIt) {
    SlotEdit edit;
    edit.resize(300, 30);
    Driver driver(edit);
    driver.Apply(Type(u"ab"_s));
    driver.Apply(Compose{u"かんじ"_s, {}});
    // Taken before the click, with "abかんじ" showing. Cluster 3 is the ん, inside the composition, so
    // the click must leave this rectangle as it is.
    const QRect composing = edit.cursorRect();
    driver.Apply(Mouse{Mouse::Click, 3});
    EXPECT_EQ(edit.cursorRect(), composing);
    // Positions count the text alone: the caret is still after "ab", at 2, however long the
    // composition shown there.
    EXPECT_EQ(edit.cursorPosition(), 2);
}

// Typing, pasting or committing at the view's left edge keeps the new text and the caret
// in view, as in a line edit.
TEST_F(SlotEditTest, TextInsertedAtTheLeftEdgeOfTheViewShows) {
    // Far wider than the 120 pixel box, so the view has to scroll to show the end.
    const QString wide = QString(400, u'w');
    // Three ways of inserting the same flag, by typing, pasting and an input method's commit,
    // since each might bring the caret into view differently.
    const std::vector<Step> inserts[] = {
        {Type(kFlag)}, {Clip(kFlag), Press(Qt::Key_V, kCtrl)}, {Compose{{}, kFlag}}};
    for (const auto& steps : inserts) {
        SlotEdit edit;
        edit.resize(120, 30);
        edit.setText(wide);
        // Going to the end and back leaves the caret at 0 after the view has really scrolled,
        // instead of in the state setText gives. The steps then go through Take, because RunSteps
        // would set the text again and undo this.
        edit.end(false);
        edit.home(false);
        Take(edit, steps);
        ASSERT_EQ(edit.text(), kFlag + wide);
        const QRect flag = edit.characterRect(0);
        // The whole flag must lie within the box, while for the caret its centre is enough.
        EXPECT_TRUE(edit.rect().contains(flag)) << flag.x();
        EXPECT_TRUE(edit.rect().contains(edit.cursorRect().center()));
    }
}

// A megabyte of mixed text: words, Japanese, line breaks, emoji and combining marks.
QString BigText() {
    // One piece is 57 code units long, so 18396 of them fit below and the text has 1048572 units,
    // 4 short of the limit. Its middle, 524286, falls exactly between two pieces.
    const QString piece = u"lorem ipsum 日本語のテキスト\n"_s + kFamily + u" e\u0301t "_s + kThumb +
                          u" data:base64,QUJD\r\n"_s;
    QString text;
    text.reserve(1 << 20);
    // Only whole pieces are added, so the text never ends inside a cluster or a line break.
    while (text.size() + piece.size() <= (1 << 20))
        text += piece;
    return text;
}

// Where a stretch around `position` may start or end without cutting a surrogate pair.
int Whole(const QString& text, int position) {
    // In "a😀b" position 2 lies between the halves of the emoji and becomes 1. The bounds are
    // checked first because `at` may not be asked for the position at the text's end. Only
    // surrogate pairs are kept whole; a longer cluster can still be cut.
    if (position > 0 && position < text.size() && text.at(position).isLowSurrogate())
        return position - 1;
    return position;
}

TEST_F(SlotEditTest, EditsNearTheCaretOfAMegabyteAsALineEditDoesOnTheStretch) {
    const QString big = BigText();
    const int size = static_cast<int>(big.size());
    // The reference edits only the text around the caret; far from the caret nothing
    // may change.
    constexpr int kReach = 300;
    // The start, the middle and the end: at the two ends the stretch is clamped and has text on
    // one side of the caret only.
    for (const int at : {0, Whole(big, size / 2), size}) {
        for (const Case& c : Cases()) {
            if (!c.local)
                continue;
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            const int from = Whole(big, std::max(0, at - kReach));
            const int to = Whole(big, std::min(size, at + kReach));
            const auto reference = ReferenceEdit();
            ResetClipboards();
            // The stretch stands in for the whole text, so the caret is given relative to its
            // start: 300 in the middle of the text, 0 at the beginning. Only the editing part is
            // compared, as what an input method reads may span a different length in a long text.
            const Editing near =
                RunSteps(*reference, big.mid(from, to - from), at - from, c.steps).editing;
            SlotEdit edit;
            ResetClipboards();
            const Editing whole = RunSteps(edit, big, at, c.steps).editing;
            // Carries the line edit's result over to the whole text: the untouched parts go back
            // on both sides and positions move by `from`. With `from` 523986, a caret of 301
            // becomes 524287. A selection start of -1 means no selection and has to stay -1.
            const Editing expected{big.left(from) + near.text + big.mid(to),
                                   from + near.cursor,
                                   near.selected,
                                   near.selectionStart < 0 ? -1 : from + near.selectionStart,
                                   near.undo,
                                   near.redo};
            // EXPECT_TRUE on purpose: EXPECT_EQ would print both texts, a megabyte each, for every
            // failing case.
            EXPECT_TRUE(whole == expected)
                << "caret " << whole.cursor << " expected " << expected.cursor;
        }
    }
}

TEST_F(SlotEditTest, WholeMegabyteCommands) {
    const QString big = BigText();
    const int size = static_cast<int>(big.size());
    // One box goes through the whole sequence, so each check relies on the state left by the one
    // before.
    SlotEdit edit;
    edit.setText(big);
    EXPECT_EQ(edit.cursorPosition(), 0);
    // Loading a text is not an edit: setText leaves nothing to undo.
    EXPECT_FALSE(edit.isUndoAvailable());

    Take(edit, {Press(Qt::Key_End)});
    EXPECT_EQ(edit.cursorPosition(), size);
    Take(edit, {Press(Qt::Key_A, kCtrl)});
    EXPECT_EQ(edit.selectedText(), big);
    // This copy is what the pastes further down insert, so it has to come before anything else is
    // put on the clipboard.
    Take(edit, {Press(Qt::Key_C, kCtrl)});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), big);
    Take(edit, {Press(Qt::Key_Delete)});
    EXPECT_EQ(edit.text(), QString());
    Take(edit, {Press(Qt::Key_Z, kCtrl)});
    EXPECT_EQ(edit.text(), big);
    // Undoing the deletion brings back the selection along with the text.
    EXPECT_EQ(edit.selectedText(), big);

    edit.setText(QString());
    Take(edit, {Press(Qt::Key_V, kCtrl)});
    EXPECT_EQ(edit.text(), big);
    EXPECT_EQ(edit.cursorPosition(), size);
    Take(edit, {Press(Qt::Key_V, kCtrl)});
    EXPECT_EQ(edit.text(), big + big);
    // Each paste is an undo step of its own: the first undo leaves one copy and the second an
    // empty box, after which a single redo restores just the first paste.
    Take(edit, {Press(Qt::Key_Z, kCtrl)});
    Take(edit, {Press(Qt::Key_Z, kCtrl)});
    EXPECT_EQ(edit.text(), QString());
    Take(edit, {Press(Qt::Key_Z, kCtrlShift)});
    EXPECT_EQ(edit.text(), big);

    // Unlike setText, clear is an edit that can be undone.
    edit.clear();
    EXPECT_EQ(edit.text(), QString());
    edit.undo();
    EXPECT_EQ(edit.text(), big);
}

TEST_F(SlotEditTest, ALoadedTextShowsItsBeginningWithTheCaretAtTheStart) {
    SlotEdit edit;
    edit.resize(120, 30);
    edit.setText(BigText());
    EXPECT_EQ(edit.cursorPosition(), 0);
    const QRect first = edit.characterRect(0);
    // A null rectangle would mean that the character has no place in the view, and the check of
    // its centre would say nothing.
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(edit.rect().contains(first.center()));
    // After End the last character shows and the first is scrolled away.
    edit.end(false);
    // Either answer will do for a character out of view: no rectangle at all, or one that is not
    // wholly inside the box.
    EXPECT_TRUE(edit.characterRect(0).isNull() || !edit.rect().contains(edit.characterRect(0)));
    EXPECT_TRUE(edit.rect().contains(edit.cursorRect().center()));
}

TEST_F(SlotEditTest, InputMethodQueriesMatchALineEditOnShortTexts) {
    const Qt::InputMethodQuery queries[] = {Qt::ImSurroundingText,   Qt::ImCursorPosition,
                                            Qt::ImAnchorPosition,    Qt::ImCurrentSelection,
                                            Qt::ImTextBeforeCursor,  Qt::ImTextAfterCursor,
                                            Qt::ImMaximumTextLength, Qt::ImEnabled};
    SlotEdit edit;
    // Among the queries is the maximum text length, so the slot editor has to report the largest
    // int, which this reference is set to.
    const auto reference = ReferenceEdit();
    for (QWidget* w : {static_cast<QWidget*>(&edit), static_cast<QWidget*>(reference.get())})
        Take(*w, {Type(u"かな漢字 text"_s)});
    // In "かな漢字 text" position 6 is between the t and the e. Moving two on while marking selects
    // "ex", so the caret at 8 and the anchor at 6 differ and a mix-up of the two queries would
    // show.
    edit.setCursorPosition(6);
    reference->setCursorPosition(6);
    edit.cursorForward(true, 2);
    reference->cursorForward(true, 2);
    for (const auto query : queries) {
        SCOPED_TRACE(query);
        EXPECT_EQ(edit.inputMethodQuery(query), reference->inputMethodQuery(query));
    }
}

TEST_F(SlotEditTest, InputMethodSeesTheTextAroundTheCaretOfAMegabyte) {
    const QString big = BigText();
    SlotEdit edit;
    edit.setText(big);
    edit.setCursorPosition(Whole(big, static_cast<int>(big.size()) / 2));
    const QString around = edit.inputMethodQuery(Qt::ImSurroundingText).toString();
    const int caret = edit.inputMethodQuery(Qt::ImCursorPosition).toInt();
    // An input method gets a limited stretch around the caret, not the megabyte.
    EXPECT_LT(around.size(), 10000);
    // The caret is reported relative to that stretch. The part before it must equal the same
    // number of units before the real caret, and the part after it must continue the text from
    // there.
    EXPECT_EQ(around.left(caret), big.left(edit.cursorPosition()).right(caret));
    EXPECT_TRUE(big.mid(edit.cursorPosition()).startsWith(around.mid(caret)));

    // A preedit shows at the caret and stays out of the text until it is committed.
    QInputMethodEvent preedit(u"にほん"_s, {});
    QApplication::sendEvent(&edit, &preedit);
    EXPECT_EQ(edit.text(), big);
    QInputMethodEvent commit;
    commit.setCommitString(u"日本"_s);
    QApplication::sendEvent(&edit, &commit);
    // The commit leaves the caret after its two characters, so they are the two units just before
    // it.
    EXPECT_EQ(edit.text().mid(edit.cursorPosition() - 2, 2), u"日本"_s);
    // Only the two committed units were added; the three of the preedit are gone.
    EXPECT_EQ(edit.text().size(), big.size() + 2);
}

TEST_F(SlotEditTest, ScreenReadersReadAndEditTheText) {
    QWidget window;
    // The window is the parent and deletes the editor, so the test must not.
    auto* edit = new SlotEdit(&window);
    edit->setAccessibleName(u"スロット 1"_s);
    edit->setText(u"一行目\n二行目"_s);
    window.show();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"スロット 1"_s);
    EXPECT_EQ(accessible->text(QAccessible::Value), edit->text());
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    // Three characters, a line break and three more: the second line is the range from 4 to 7,
    // with the end not included.
    EXPECT_EQ(text->characterCount(), 7);
    EXPECT_EQ(text->text(0, -1), edit->text());
    EXPECT_EQ(text->text(4, 7), u"二行目"_s);
    // The first argument is the number of the selection, the others its start and end. From 1 to 3
    // takes the second and third characters.
    text->setSelection(0, 1, 3);
    EXPECT_EQ(edit->selectedText(), u"行目"_s);
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 3));
    QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    editable->replaceText(0, 3, u"1"_s);
    EXPECT_EQ(edit->text(), u"1\n二行目"_s);
    // At this point the text is "1\n二行目". Inserting at 1 gives "1!\n二行目", and deleting from 0 to 1
    // then takes the digit away.
    editable->insertText(1, u"!"_s);
    editable->deleteText(0, 1);
    EXPECT_EQ(edit->text(), u"!\n二行目"_s);
    EXPECT_TRUE(edit->isUndoAvailable());
}

// Takes the menu over and deletes it, so a caller can pass a newly created one straight in but
// must not use it afterwards. Disabled entries are marked, so that two lists are equal only if the
// same entries can be used.
QStringList MenuEntries(QMenu* menu) {
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator()
                        ? u"--"_s
                        : action->text() + (action->isEnabled() ? u""_s : u" (off)"_s));
    delete menu;
    return entries;
}

TEST_F(SlotEditTest, ContextMenuHasTheLineEditsJapaneseEntries) {
    QTranslator japanese;
    ASSERT_TRUE(japanese.load(u"qtbase_ja"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    // Has to be installed before the menus are created, since their entries get their texts at
    // that moment.
    QCoreApplication::installTranslator(&japanese);
    SlotEdit edit;
    const auto reference = ReferenceEdit();
    // Whether Paste is enabled depends on the clipboard, so it gets a known text.
    QGuiApplication::clipboard()->setText(u"clip"_s);
    // Without and with a selection, as that decides whether entries such as Cut and Copy are
    // enabled. The second round types into boxes that already hold text, which does no harm
    // because both are treated alike.
    for (const int selected : {0, 2}) {
        SCOPED_TRACE(selected);
        for (QWidget* w : {static_cast<QWidget*>(&edit), static_cast<QWidget*>(reference.get())})
            Take(*w, {Type(u"あいう"_s)});
        edit.setSelection(0, selected);
        reference->setSelection(0, selected);
        const QStringList entries = MenuEntries(edit.createStandardContextMenu());
        EXPECT_EQ(entries, MenuEntries(reference->createStandardContextMenu()));
        // Names one translated entry outright: if the translation had no effect, both menus would
        // be in English and still be equal.
        EXPECT_TRUE(entries.contains(u"元に戻す(&U)\tCtrl+Z"_s))
            << entries.join(u'|').toStdString();
    }
    // The translator applies to the whole application, so it is taken out again for the tests that
    // follow.
    QCoreApplication::removeTranslator(&japanese);
}

// Drags text over the right end of a box and drops it there.
template <typename Edit> Editing DropAtTheEnd(Edit& edit, const QString& dropped) {
    edit.resize(300, 30);
    edit.setText(u"abc"_s);
    QMimeData mime;
    mime.setText(dropped);
    // Ten pixels from the right edge, in the empty space after the short "abc", so the drop should
    // go to the end of the text.
    const QPoint end(edit.width() - 10, edit.height() / 2);
    QDragEnterEvent enter(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    QDragMoveEvent move(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &move);
    QDropEvent drop(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &drop);
    // Checks that the box took the drop, apart from what it then did with the text.
    EXPECT_TRUE(drop.isAccepted());
    return EditingOf(edit);
}

TEST_F(SlotEditTest, DroppedTextGoesWhereItFallsAsInALineEdit) {
    SlotEdit edit;
    const auto reference = ReferenceEdit();
    const QString dropped = u"X\nY"_s;
    EXPECT_EQ(DropAtTheEnd(edit, dropped), DropAtTheEnd(*reference, dropped));
    // The text is also spelled out, to pin down that the line break survives the drop and does not
    // merely match the other box.
    EXPECT_EQ(edit.text(), u"abcX\nY"_s);
    // One undo takes the whole drop back and stops at the text that setText loaded.
    Take(edit, {Press(Qt::Key_Z, kCtrl)});
    EXPECT_EQ(edit.text(), u"abc"_s);
}

} // namespace
