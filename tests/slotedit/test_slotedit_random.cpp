// The slot editor against QLineEdit on random editing sequences: keys of the platform's
// scheme, typing (Japanese, emoji joined with ZWJ, flags and lone regional indicators,
// combining marks), the input method's composition, commit and replacement, clicks,
// double-clicks, drag selections, drops, middle-clicks, the context menu, undo and redo,
// setText, and the clipboard and primary selection, sent as events to both boxes side by
// side (the steps and snapshots of editor_steps.h). After every step both
// must show the same text, caret, selection, undo and redo, clipboard, primary selection
// and what an input method reads. A failing sequence is shrunk to a short reproduction
// and printed with its seed.
//
//   POMUTARO_SLOTEDIT_SEQUENCES=N  runs N sequences (300 by default)
//   POMUTARO_SLOTEDIT_SEED=S       starts at seed S, so one failure can be run again
#include "editor_steps.h"

#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace editor_steps;

// Differences from QLineEdit 6.4 that are meant, and steps this test cannot compare.
// The generator leaves out a step where one of them would show, so every step it makes
// must agree:
// - Ctrl+Home and Ctrl+End (with or without Shift) move the caret; QLineEdit 6.4 ignores
//   them.
// - Ctrl+Backspace, Ctrl+Shift+Backspace and Ctrl+Delete over a selection delete just the
//   selection; QLineEdit 6.4 deletes a word from the caret along with it.
// - Ctrl+Shift+Backspace at the start of the text deletes nothing; QLineEdit 6.4 deletes
//   the character after the caret.
// - A drag passing over the box leaves caret and selection alone; QLineEdit moves the
//   caret after the pointer. No drag passes over without a drop here.
// - A drop is an undo step of its own; QLineEdit merges a drop at the caret with typing
//   before it. No drop lands at the caret here.
// - A replacement from the input method clears the selection; none comes over a
//   selection here.
// - setText() puts the caret at the start; the line edit's caret is put there too.
// - QLineEdit's redo of a paste at the end leaves its caret one past the end of its text
//   (a paste there then pads the text with a space); the slot editor's stays at the end.
//   The test puts the line edit's caret back at the end.
// - No input method runs in a test process to commit a composition when a box asks it
//   to, and QLineEdit then counts the composition into a mouse position (it can put its
//   caret past the text's end). So while composing, only the composition changes or is
//   committed, or the composing text is clicked; undo while composing is left out too
//   (QLineEdit keeps showing the composition when no input method answers its reset).
// - A middle-click where a double-click just was pastes where it points; QLineEdit 6.4
//   takes it for the third click of a triple-click, selects all and pastes at the end.
// - Redoing the removal of a selection that held the caret leaves QLineEdit 6.4 with a
//   broken selection (selected text, but a selection start of -1); the slot editor has
//   none. The test clears the line edit's, and takes back what it put in the primary
//   selection.
// - Drags of a selection out of the box start a drag-and-drop session that waits for a
//   real pointer; presses that would start one are left out.

const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
const QString kThumb = u"\U0001F44D\U0001F3FD"_s;
const QString kFlag = u"\U0001F1EF\U0001F1F5"_s;
const QString kFlagHalf = u"\U0001F1EF"_s; // a lone regional indicator

// ---- The two boxes ----

bool IsDeleteWordKey(const Key& key) {
    const QKeyCombination combination(key.modifiers, Qt::Key(key.key));
    const QKeySequence sequence(combination);
    const bool chord = key.modifiers & Qt::ControlModifier;
    return (chord && (key.key == Qt::Key_Backspace || key.key == Qt::Key_Delete)) ||
           QKeySequence::keyBindings(QKeySequence::DeleteStartOfWord).contains(sequence) ||
           QKeySequence::keyBindings(QKeySequence::DeleteEndOfWord).contains(sequence);
}

bool IsCtrlHomeOrEnd(const Key& key) {
    return (key.modifiers & Qt::ControlModifier) &&
           (key.key == Qt::Key_Home || key.key == Qt::Key_End);
}

class Boxes {
public:
    explicit Boxes(const QString& start)
        : reference_(ReferenceEdit()), referenceDriver_(*reference_) {
        // The slot editor drags its selection out, as a line edit does with this on.
        reference_->setDragEnabled(true);
        for (QWidget* w : Widgets())
            w->resize(2000, 30);
        ResetClipboards();
        StartWith(start);
    }

    const SlotEdit& Edit() const { return edit_; }
    const QString& Composing() const { return driver_.Composing(); }
    std::vector<QWidget*> Widgets() { return {reference_.get(), &edit_}; }
    QString Shown() const { return driver_.Shown(); }

    // Whether `step` may come now (see the list at the top).
    bool Allows(const Step& step) const {
        const bool selection = edit_.hasSelectedText();
        const int cursor = edit_.cursorPosition();
        if (!Composing().isEmpty())
            return AllowsWhileComposing(step);
        if (const auto* key = std::get_if<Key>(&step))
            return !IsCtrlHomeOrEnd(*key) && !(IsDeleteWordKey(*key) && (selection || cursor == 0));
        if (const auto* compose = std::get_if<Compose>(&step)) {
            if (compose->replaceLength == 0)
                return true;
            const QString& text = edit_.text();
            const int from = cursor + compose->replaceFrom;
            return !selection && from >= 0 && !(from > 0 && text.at(from).isLowSurrogate());
        }
        if (const auto* mouse = std::get_if<Mouse>(&step))
            return AllowsMouse(*mouse);
        if (const auto* clip = std::get_if<Clipboard>(&step))
            return !clip->primary || QGuiApplication::clipboard()->supportsSelection();
        return true;
    }

    // Applies `step` to both boxes, each from the same clipboard and primary selection;
    // returns what each shows after it: the line edit's first.
    std::pair<Snapshot, Snapshot> Apply(const Step& step) {
        if (std::holds_alternative<Clipboard>(step) || std::holds_alternative<SetText>(step)) {
            referenceDriver_.Apply(step);
            driver_.Apply(step);
            return {SnapshotOf(*reference_), SnapshotOf(edit_)};
        }
        const std::optional<QPoint> doubleClick = DoubleClickPoint(step);
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QString clip = clipboard->text();
        const QString primary = PrimaryText();
        referenceDriver_.Apply(step);
        if (reference_->selectionStart() < 0 && !reference_->selectedText().isEmpty()) {
            reference_->deselect();
            if (PrimaryText() != primary)
                clipboard->setText(primary, QClipboard::Selection);
        }
        const Snapshot expected = SnapshotOf(*reference_);
        if (clipboard->text() != clip)
            clipboard->setText(clip);
        if (PrimaryText() != primary)
            clipboard->setText(primary, QClipboard::Selection);
        driver_.Apply(step);
        if (doubleClick)
            lastDoubleClick_ = doubleClick;
        return {expected, SnapshotOf(edit_)};
    }

private:
    void StartWith(const QString& text) {
        referenceDriver_.StartWith(text, 0);
        driver_.StartWith(text, 0);
    }

    bool AllowsWhileComposing(const Step& step) const {
        if (const auto* compose = std::get_if<Compose>(&step))
            return compose->replaceLength == 0;
        const auto* mouse = std::get_if<Mouse>(&step);
        if (!mouse || mouse->kind != Mouse::Click)
            return false;
        // Where the line edit places the point, as it does for a click (Qt's layout can
        // place a point inside an emoji sequence past its end).
        const QPoint point = driver_.PointOf(mouse->cluster, mouse->fraction);
        const int on = reference_->inputMethodQuery(Qt::ImCursorPosition, QPointF(point)).toInt() -
                       edit_.cursorPosition();
        return on >= 0 && on <= static_cast<int>(Composing().size());
    }

    bool AllowsMouse(const Mouse& mouse) const {
        switch (mouse.kind) {
        case Mouse::DragSelect:
            // A press on a selection would start a drag out of the box; where exactly the
            // selection shows is the boxes' business, so any selection rules it out.
            return !edit_.hasSelectedText();
        case Mouse::MiddleClick:
            return QGuiApplication::clipboard()->supportsSelection() &&
                   !NearLastDoubleClick(driver_.PointOf(mouse.cluster, mouse.fraction));
        case Mouse::Drop:
            return edit_.cursorPositionAt(driver_.PointOf(mouse.cluster, mouse.fraction)) !=
                   edit_.cursorPosition();
        default:
            return true;
        }
    }

    std::optional<QPoint> DoubleClickPoint(const Step& step) const {
        const auto* mouse = std::get_if<Mouse>(&step);
        if (!mouse || mouse->kind != Mouse::DoubleClick)
            return std::nullopt;
        return driver_.PointOf(mouse->cluster, mouse->fraction);
    }

    // The triple-click timers never run out here: no event loop turns between steps.
    bool NearLastDoubleClick(QPoint point) const {
        return lastDoubleClick_ &&
               (point - *lastDoubleClick_).manhattanLength() < QApplication::startDragDistance();
    }

    SlotEdit edit_;
    Driver driver_{edit_};
    std::unique_ptr<QLineEdit> reference_;
    Driver referenceDriver_;
    std::optional<QPoint> lastDoubleClick_;
};

// ---- Random sequences ----

class Generator {
public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    QString StartText() { return PickOf(kTexts); }

    // A random step that `boxes` allow now.
    Step Next(const Boxes& boxes) {
        for (;;) {
            const Step step = boxes.Composing().isEmpty() ? Any(boxes) : WhileComposing(boxes);
            if (boxes.Allows(step))
                return step;
        }
    }

private:
    static inline const QStringList kTexts = {
        u""_s,
        u"ab cd"_s,
        u"Hi There"_s,
        u"日本語のテキストです。次の文"_s,
        u"a😀b e\u0301t "_s + kFamily + u" "_s + kFlag + u" x"_s,
        u"hello world,  foo.bar"_s,
        u"ab "_s + kFlagHalf + kFlagHalf + kFlagHalf + u"日本語"_s + kFlagHalf + u" cd"_s,
        // Every kind of cluster at once, é and が as a letter and a combining mark, and
        // halfwidth katakana with their voiced marks.
        u"mix 😀 emoji "_s + kFamily + u" and "_s + kFlag +
            u"\U0001F1FA\U0001F1F8 flags, e\u0301 and "_s +
            u"\u304B\u3099 \uFF76\uFF9E\uFF77\uFF9E "_s + kThumb,
    };
    static inline const QStringList kTyped = {
        u"a"_s, u"b"_s,  u"x"_s, u" "_s, u"."_s,       u"日"_s,     u"本"_s,   u"か"_s,
        u"😀"_s, kFamily, kFlag,  kThumb, u"e\u0301"_s, u"\u0301"_s, kFlagHalf,
    };
    static inline const QStringList kPreedits = {u"かな"_s, u"にほんご"_s, u"か"_s, kFamily,
                                                 u"漢"_s};
    static inline const QStringList kCommits = {u"仮名"_s, u"日本語"_s, kThumb, kFlag, u"x"_s};
    static inline const QStringList kClips = {u"clip"_s, u"日本"_s, kFamily + u"x"_s, u"P Q"_s};

    int Pick(int count) { return static_cast<int>(random_() % static_cast<std::uint64_t>(count)); }
    QString PickOf(const QStringList& list) { return list.at(Pick(static_cast<int>(list.size()))); }
    double Fraction() { return Pick(2) == 0 ? 0.25 : 0.75; }

    Step Any(const Boxes& boxes) {
        if (boxes.Edit().text().size() > 120)
            return SetText{PickOf(kTexts)};
        const int roll = Pick(100);
        if (roll < 40)
            return SomeKey();
        if (roll < 55)
            return Key{Qt::Key_unknown, Qt::NoModifier, PickOf(kTyped)};
        if (roll < 67)
            return SomeComposition(boxes);
        if (roll < 90)
            return SomeMouseAction(boxes);
        if (roll < 95)
            return Menu{std::vector<int>{0, 1, 3, 4, 5, 6, 8}.at(Pick(7))};
        if (roll < 98)
            return Clipboard{PickOf(kClips), Pick(2) == 0};
        return SetText{PickOf(kTexts)};
    }

    Step WhileComposing(const Boxes& boxes) {
        const int roll = Pick(100);
        if (roll < 30)
            return Compose{PickOf(kPreedits), {}};
        if (roll < 60)
            return Compose{{}, boxes.Composing()};
        if (roll < 75)
            return Compose{{}, PickOf(kCommits)};
        const int cursorCluster =
            static_cast<int>(Clusters(boxes.Shown().left(boxes.Edit().cursorPosition())).size());
        const int composed = static_cast<int>(Clusters(boxes.Composing()).size());
        return Mouse{Mouse::Click, cursorCluster + Pick(composed), Fraction()};
    }

    Step SomeComposition(const Boxes& boxes) {
        const int roll = Pick(3);
        if (roll == 0)
            return Compose{PickOf(kPreedits), {}};
        if (roll == 1)
            return Compose{{}, PickOf(kCommits)};
        return CommitOver(PickOf(kCommits),
                          1 + Pick(std::max(1, static_cast<int>(std::min<qsizetype>(
                                                   2, boxes.Edit().text().size())))));
    }

    Step SomeMouseAction(const Boxes& boxes) {
        const int clusters = static_cast<int>(Clusters(boxes.Shown()).size()) + 1;
        static const Mouse::Kind kKinds[] = {
            Mouse::Click,      Mouse::Click,       Mouse::ShiftClick, Mouse::DoubleClick,
            Mouse::DragSelect, Mouse::MiddleClick, Mouse::Drop};
        Mouse step{kKinds[Pick(7)], Pick(clusters), Fraction()};
        step.toCluster = Pick(clusters);
        if (step.kind == Mouse::Drop)
            step.dropped = PickOf(kClips);
        return step;
    }

    Step SomeKey() {
        static const QKeySequence::StandardKey kKeys[] = {
            QKeySequence::MoveToNextChar,
            QKeySequence::MoveToPreviousChar,
            QKeySequence::SelectNextChar,
            QKeySequence::SelectPreviousChar,
            QKeySequence::MoveToNextWord,
            QKeySequence::MoveToPreviousWord,
            QKeySequence::SelectNextWord,
            QKeySequence::SelectPreviousWord,
            QKeySequence::MoveToStartOfLine,
            QKeySequence::MoveToEndOfLine,
            QKeySequence::SelectStartOfLine,
            QKeySequence::SelectEndOfLine,
            QKeySequence::SelectAll,
            QKeySequence::Copy,
            QKeySequence::Cut,
            QKeySequence::Paste,
            QKeySequence::Undo,
            QKeySequence::Redo,
            QKeySequence::Delete,
            QKeySequence::DeleteEndOfWord,
            QKeySequence::DeleteStartOfWord,
            QKeySequence::DeleteEndOfLine,
            QKeySequence::DeleteCompleteLine,
            QKeySequence::Backspace,
        };
        static const QKeyCombination kRaw[] = {
            Qt::Key_Backspace,
            Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Backspace,
            Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Insert,
            Qt::ShiftModifier | Qt::Key_Insert,
            Qt::Key_Return,
        };
        QKeyCombination combination = kRaw[Pick(std::size(kRaw))];
        if (Pick(4) != 0) {
            const QList<QKeySequence> bindings =
                QKeySequence::keyBindings(kKeys[Pick(std::size(kKeys))]);
            if (!bindings.isEmpty())
                combination = bindings.at(Pick(static_cast<int>(bindings.size())))[0];
        }
        return Key{combination.key(), combination.keyboardModifiers(), {}};
    }

    std::mt19937_64 random_;
};

// ---- Running and shrinking ----

struct Mismatch {
    std::size_t step;
    Snapshot expected;
    Snapshot seen;
};

// Runs `steps` from `start`; the first step where the boxes disagree. A step the boxes do
// not allow at its turn (left after shrinking) ends the run as agreeing.
std::optional<Mismatch> Replay(const QString& start, const std::vector<Step>& steps) {
    Boxes boxes(start);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!boxes.Allows(steps[i]))
            return std::nullopt;
        auto [expected, seen] = boxes.Apply(steps[i]);
        if (!(expected == seen))
            return Mismatch{i, expected, seen};
    }
    return std::nullopt;
}

// Leaves out runs of steps, then single steps, as long as the boxes still disagree.
std::vector<Step> Shrink(const QString& start, std::vector<Step> steps) {
    for (std::size_t chunk = std::max<std::size_t>(1, steps.size() / 2); chunk >= 1; chunk /= 2) {
        for (std::size_t i = 0; i + chunk <= steps.size();) {
            std::vector<Step> candidate = steps;
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(i),
                            candidate.begin() + static_cast<std::ptrdiff_t>(i + chunk));
            if (const auto mismatch = Replay(start, candidate)) {
                candidate.resize(mismatch->step + 1);
                steps = std::move(candidate);
            } else {
                i += chunk;
            }
        }
        if (chunk == 1)
            break;
    }
    return steps;
}

std::string Report(std::uint64_t seed, const QString& start, const std::vector<Step>& steps) {
    std::ostringstream out;
    out << "seed " << seed << " (POMUTARO_SLOTEDIT_SEED=" << seed
        << " POMUTARO_SLOTEDIT_SEQUENCES=1 runs it again); shrunk to:\n  start " << Quoted(start)
        << ", caret 0\n";
    Boxes boxes(start);
    for (const Step& step : steps) {
        const auto [expected, seen] = boxes.Apply(step);
        out << "  " << Describe(step) << "\n    QLineEdit: " << Describe(expected) << "\n";
        if (!(expected == seen))
            out << "    SlotEdit:  " << Describe(seen) << "\n";
    }
    return out.str();
}

std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback) {
    bool ok = false;
    const qulonglong value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

constexpr int kStepsPerSequence = 40;

TEST(SlotEditRandomTest, AgreesWithALineEditOnRandomEditing) {
    const std::uint64_t first = EnvironmentNumber("POMUTARO_SLOTEDIT_SEED", 20260001);
    const std::uint64_t count = EnvironmentNumber("POMUTARO_SLOTEDIT_SEQUENCES", 300);
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        Generator generator(seed);
        const QString start = generator.StartText();
        Boxes boxes(start);
        std::vector<Step> steps;
        for (int i = 0; i < kStepsPerSequence; ++i) {
            steps.push_back(generator.Next(boxes));
            auto [expected, seen] = boxes.Apply(steps.back());
            if (!(expected == seen)) {
                ADD_FAILURE() << Report(seed, start, Shrink(start, steps));
                return;
            }
        }
    }
}

} // namespace
