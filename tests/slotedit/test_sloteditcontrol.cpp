// The slot editor's line control on its own: what a mouse action does to a composition
// when the input method commits it or drops it, and every operation on texts of 1 and
// 16 MiB.
#include "sloteditcontrol.h"
#include "slotedittext.h"

#include <QInputMethodEvent>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// One visible emoji made of 8 UTF-16 units: three surrogate pairs and two joiners. Positions in
// these tests count such units, so the right end of this text is 8.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;

// A control whose input method, asked to commit, commits what it composes (as fcitx and
// IBus do) or drops it. No input method can be loaded into a test process, so this one
// stands in for it.
struct ComposingControl {
    // The callback keeps this object's address and reads `control` only when it is called, after
    // the member has been set. An instance must therefore stay where it was built.
    explicit ComposingControl(bool commits)
        : control(std::make_unique<SlotEditControl>([this, commits] {
              // Left as it is, with neither preedit nor commit string, the event ends the
              // composition and inserts nothing: that is the drop. To commit, the preedit is read
              // before the event is applied, while it still exists.
              QInputMethodEvent commit;
              if (commits)
                  commit.setCommitString(control->Preedit());
              (void)control->ApplyInputMethod(commit, 0);
          })) {}

    void Start(const QString& text, int cursor, const QString& preedit) {
        (void)control->SetText(text);
        (void)control->MoveTo(cursor, false);
        // Sent after MoveTo because the composition sits at the cursor. It carries no commit
        // string, so the preedit is not yet part of the text.
        QInputMethodEvent composing(preedit, {});
        (void)control->ApplyInputMethod(composing, 0);
    }

    std::unique_ptr<SlotEditControl> control;
};

struct PointerCase {
    const char* name;
    QString text;
    int cursor;
    QString preedit;
    bool commits;
    int shown; // where the mouse points, in the text as shown
    // the same place in the text once the composition has ended
    int lands;
    QString textAfter;
};

TEST(SlotEditControlTest, AMouseActionWhileComposingLandsWhereItPointsAfterTheCommit) {
    // After a commit the text equals what was shown, so positions stay. A drop shifts them: かん at
    // 2 shows as "abかん cd", where 5 is past the space, and losing two characters before it gives
    // 3. In the last row 3 lies inside a composition spanning 2 to 4, so it falls back to its
    // start, 2.
    const PointerCase cases[] = {
        {"click after the composition", u"ab cd"_s, 0, u"かん"_s, true, 4, 4, u"かんab cd"_s},
        {"click before the composition", u"ab cd"_s, 2, u"かん"_s, true, 1, 1, u"abかん cd"_s},
        {"at the right end of an empty box", {}, 0, kFamily, true, 8, 8, kFamily},
        {"inside the composition", u"ab"_s, 2, u"にほんご"_s, true, 4, 4, u"abにほんご"_s},
        {"the input method drops it", u"ab cd"_s, 2, u"かん"_s, false, 5, 3, u"ab cd"_s},
        {"on a composition it drops", u"ab"_s, 2, u"にほ"_s, false, 3, 2, u"ab"_s},
    };
    for (const PointerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComposingControl composing(c.commits);
        composing.Start(c.text, c.cursor, c.preedit);
        SlotEditControl& control = *composing.control;
        const SlotEditLanding landing = control.CommitForPointer(c.shown);
        EXPECT_EQ(landing.position, c.lands);
        EXPECT_EQ(control.Text(), c.textAfter);
        EXPECT_FALSE(control.Composing());
    }
}

TEST(SlotEditControlTest, APasteOrDropWhileComposingGoesAfterTheComposition) {
    ComposingControl dropping(true);
    dropping.Start({}, 0, kFamily);
    const SlotEditLanding drop = dropping.control->CommitForPointer(8);
    (void)dropping.control->Drop(drop.position, u"dropped"_s, false, false);
    EXPECT_EQ(dropping.control->Text(), kFamily + u"dropped"_s);

    ComposingControl pasting(true);
    pasting.Start({}, 0, u"にほんご"_s);
    const SlotEditLanding click = pasting.control->CommitForPointer(4);
    (void)pasting.control->MoveTo(click.position, false);
    (void)pasting.control->Paste(u"P"_s);
    EXPECT_EQ(pasting.control->Text(), u"にほんごP"_s);
    // The paste is its own undo step.
    (void)pasting.control->Undo();
    EXPECT_EQ(pasting.control->Text(), u"にほんご"_s);
}

TEST(SlotEditControlTest, OnlyTheCompositionItselfBelongsToTheInputMethod) {
    ComposingControl composing(true);
    composing.Start(u"ab cd"_s, 2, u"かん"_s);
    const SlotEditControl& control = *composing.control;
    // The text shows as "abかん cd", with the composition from 2 to 4. Both ends belong to it and
    // give an offset into it; anywhere else gives -1.
    EXPECT_EQ(control.OnComposition(1), -1);
    EXPECT_EQ(control.OnComposition(2), 0);
    EXPECT_EQ(control.OnComposition(3), 1);
    EXPECT_EQ(control.OnComposition(4), 2);
    EXPECT_EQ(control.OnComposition(5), -1);
}

// Text of `size` characters: words, Japanese, line breaks, emoji and combining marks.
QString BigText(int size) {
    // 40 UTF-16 units, mixing both kinds of line break, so a control that normalised "\r\n" would
    // fail the comparisons below.
    const QString piece = u"lorem ipsum 日本語のテキスト\n"_s + kFamily + u" e\u0301t data\r\n"_s;
    QString text;
    text.reserve(size);
    while (text.size() + piece.size() <= size)
        text += piece;
    // Pads to exactly `size` without cutting a piece: 1 << 20 leaves 16 units over, so the text
    // ends in x.
    text += QString(size - text.size(), u'x');
    return text;
}

// Every operation on a big text, checked against the same edit made on a plain string.
void EditBigText(int size) {
    const QString big = BigText(size);
    SlotEditControl control;
    SlotEditChange change = control.SetText(big);
    EXPECT_TRUE(change.textChanged && change.newText);
    // For both sizes used here, half the size falls 8 units into a piece, between the p and s of
    // "ipsum".
    const int middle = SlotEditText::EdgeSplittingNoPair(big, size / 2);
    QString expected = big;

    (void)control.MoveTo(middle, false);
    change = control.Insert(u"挿入"_s);
    expected.insert(middle, u"挿入"_s);
    // The edit is reported as one replacement at its own position, not as a new text.
    ASSERT_EQ(change.replacements.size(), 1u);
    EXPECT_EQ(change.replacements.front().position, middle);
    (void)control.Backspace();
    // Backspace took only the second of the two inserted characters, the one at middle + 1.
    expected.remove(middle + 1, 1);
    (void)control.MoveTo(0, false);
    (void)control.Delete();
    expected.remove(0, 1);
    EXPECT_EQ(control.Text(), expected);

    const int word = SlotEditText::StepCursor(control.Text(), middle, true, QTextLayout::SkipWords);
    // Without this, a step of zero would let the DeleteWord check pass with nothing deleted.
    EXPECT_GT(word, middle);
    (void)control.MoveTo(middle, false);
    (void)control.DeleteWord(true);
    expected.remove(middle, word - middle);
    EXPECT_EQ(control.Text(), expected);

    QInputMethodEvent composing(u"かな"_s, {});
    (void)control.ApplyInputMethod(composing, 0);
    QInputMethodEvent commit;
    commit.setCommitString(u"仮名"_s);
    (void)control.ApplyInputMethod(commit, 0);
    // Only the committed 仮名 enters the text; the composed かな leaves no trace.
    expected.insert(middle, u"仮名"_s);
    EXPECT_EQ(control.Text(), expected);

    (void)control.SelectAll();
    EXPECT_EQ(control.SelectedText().size(), expected.size());
    (void)control.Delete();
    EXPECT_TRUE(control.Text().isEmpty());
    (void)control.Undo();
    EXPECT_EQ(control.Text(), expected);
    (void)control.Redo();
    EXPECT_TRUE(control.Text().isEmpty());

    (void)control.Paste(big);
    (void)control.Drop(0, big, false, false);
    // The drop at 0 goes in front of the pasted text and replaces nothing.
    EXPECT_EQ(control.Text(), big + big);
    (void)control.Undo();
    (void)control.Undo();
    EXPECT_TRUE(control.Text().isEmpty());
    (void)control.Redo();
    // Paste and drop are separate undo steps, so one redo brings back the paste alone.
    EXPECT_EQ(control.Text(), big);

    (void)control.SetSelection(1, size - 2);
    (void)control.Remove(1, size - 2);
    // What remains is the first and last character, "lx".
    EXPECT_EQ(control.Text(), big.left(1) + big.right(1));
    (void)control.Clear();
    EXPECT_TRUE(control.Text().isEmpty());
    (void)control.Undo();
    EXPECT_EQ(control.Text(), big.left(1) + big.right(1));
}

TEST(SlotEditControlTest, EditsAMebibyte) {
    EditBigText(1 << 20);
}

TEST(SlotEditControlTest, EditsSixteenMebibytes) {
    EditBigText(16 << 20);
}

} // namespace
