/*
 * Implements a one-line text field that copes with very long text by laying out only a stretch
 * around the view and the caret. Editing steps run between BeginAction and EndAction: they change
 * state_, feed history_ and note in change_ what happened, and EndAction then repaints and emits
 * the signals. setText alone replaces everything without that frame. A text change drops the
 * cached layout; UpdateScroll, called by painting and hit tests, rebuilds it when needed and
 * settles the scroll. Keys, mouse, input method, menu and drops share these steps.
 */
#include "window/slotedit.h"

#include "window/sloteditaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextCharFormat>
#include <algorithm>

using Kind = SlotEditHistory::Kind;
using namespace Qt::Literals::StringLiterals;

namespace {

// Text laid out on each side of what shows and of the caret.
constexpr int kLayoutBefore = 256;
// LayoutCovers is content with a quarter of the margin before and half of the margin after, so the
// view and the caret can travel some way before a new stretch has to be built.
constexpr int kLayoutAfter = 2048;
// Text around the caret given to an input method when the whole text is longer.
constexpr int kSurroundingReach = 1024;
// QLineEdit's inner margins around the text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

// Narrows qsizetype to int, the type QTextLayout uses for its cursor positions.
int Length(const QString& text) {
    return static_cast<int>(text.size());
}

// The text as a line edit shows it: control characters, line and paragraph separators
// and object replacement characters as spaces.
QString DisplayText(QStringView text) {
    // Swaps one code unit for one and so keeps the length. LayoutPosition, TextPosition and
    // StepCursor depend on this: an offset in the shown text is the same offset in the real text.
    // Tabs are left as they are.
    QString shown = text.toString();
    for (QChar& c : shown) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != 0x09) || code == QChar::LineSeparator ||
            code == QChar::ParagraphSeparator || code == QChar::ObjectReplacementCharacter)
            c = QChar(0x20);
    }
    return shown;
}

// A start or end of a stretch that does not split a surrogate pair.
int OffPair(const QString& text, int position) {
    // In a text of one letter followed by a surrogate pair at 1 and 2, position 2 becomes 1, while
    // 1 and 3 stay. Position 0 and the text's end come back unchanged, so the neighbours are read
    // only where they exist.
    if (position > 0 && position < Length(text) && text.at(position).isLowSurrogate() &&
        text.at(position - 1).isHighSurrogate())
        return position - 1;
    return position;
}

// The next or previous caret stop from `position` (by grapheme cluster or by word), found
// on a stretch around it that grows until the answer lies inside.
int StepCursor(const QString& text, int position, bool forward, QTextLayout::CursorMode mode) {
    const int length = Length(text);
    // The reach goes 64, 256, 1024 and on. For a caret at 5000 in a text of 10000, the first try
    // lays out only 4936 to 5064.
    for (int reach = 64;; reach *= 4) {
        const int start = OffPair(text, std::max(0, position - reach));
        const int end = OffPair(text, std::min(length, position + reach));
        QTextLayout layout(DisplayText(QStringView(text).mid(start, end - start)));
        const int found = start + (forward ? layout.nextCursorPosition(position - start, mode)
                                           : layout.previousCursorPosition(position - start, mode));
        // A stop found right at a cut edge may only be where the stretch ends, not where the
        // cluster or word does, so the search is repeated with more text. An edge that is also the
        // text's own end is accepted, which is what ends the loop at the latest.
        const bool atCutEdge =
            forward ? (found >= end && end < length) : (found <= start && start > 0);
        if (!atCutEdge)
            return found;
    }
}

// QMenu shows what follows a tab in its shortcut column. The action gets no shortcut of its own
// that way; the key itself is handled in keyPressEvent.
QString AccelKey(QKeySequence::StandardKey key) {
    if (!QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return {};
    return u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
}

// Looks the words up under QLineEdit's translation context, so the translations loaded for Qt's
// own line edit serve this menu too. Without a translation the source text comes back.
QString LineEditText(const char* source) {
    return QCoreApplication::translate("QLineEdit", source);
}

} // namespace

SlotEdit::SlotEdit(QWidget* parent) : QWidget(parent) {
    SlotEditAccessible::InstallFactory();
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt sends the widget no input method events, and composed text could
    // not be typed.
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
    setBackgroundRole(QPalette::Base);
    // Lets Qt merge key presses that pile up, so the text of one key event may hold several
    // characters.
    setAttribute(Qt::WA_KeyCompression);
    setMouseTracking(true);
    setAcceptDrops(true);
    setCursor(Qt::IBeamCursor);
}

SlotEdit::~SlotEdit() = default;

// ---- Public editing calls ----

void SlotEdit::setText(const QString& text) {
    // Starts over rather than edits: the undo history is cleared, caret and view go to 0, and
    // textEdited is not emitted. The old values are kept first because the signals below compare
    // against them.
    const QString oldText = state_.text;
    const int oldCursor = state_.cursor;
    const bool hadSelection = hasSelectedText();
    // The input method has to drop its composition before the text goes, or it would carry on
    // composing for text that is no longer there.
    if (hasFocus() && !preedit_.isEmpty())
        QGuiApplication::inputMethod()->reset();
    preedit_.clear();
    preeditFormats_.clear();
    state_ = SlotEditState{text, 0, 0, 0};
    history_.Clear();
    scrollChar_ = 0;
    scrollPx_ = 0;
    InvalidateLayout();
    // Setting the same text again counts as no text change, so textChanged stays silent, although
    // the selection, the history and the scroll position are still reset.
    const Change change{oldCursor, oldText != text, hadSelection};
    NotifyAccessibility(change, oldText);
    if (change.textChanged)
        Q_EMIT textChanged(state_.text);
    if (hadSelection)
        Q_EMIT selectionChanged();
    if (oldCursor != 0)
        Q_EMIT cursorPositionChanged(oldCursor, 0);
}

void SlotEdit::clear() {
    // Marks the whole text as selected and removes it like any selection, so it enters the history
    // in the usual way. With an empty text RemoveSelectedText returns at once and no text change
    // is noted.
    BeginAction();
    state_.selStart = 0;
    state_.selEnd = Length(state_.text);
    RemoveSelectedText();
    history_.Separate();
    EndAction(false);
}

void SlotEdit::setCursorPosition(int position) {
    // The two ends differ: a negative position is raised to 0, while one past the text's end is
    // ignored and leaves caret and selection as they were.
    position = std::max(position, 0);
    if (position > Length(state_.text))
        return;
    BeginAction();
    MoveCursor(position, false);
    EndAction(false);
}

bool SlotEdit::hasSelectedText() const {
    return !state_.text.isEmpty() && state_.selEnd > state_.selStart;
}

QString SlotEdit::selectedText() const {
    return hasSelectedText() ? state_.text.mid(state_.selStart, state_.selEnd - state_.selStart)
                             : QString();
}

// The getters answer -1 when nothing is selected, which tells that case from a selection that
// begins at 0.
int SlotEdit::selectionStart() const {
    return hasSelectedText() ? state_.selStart : -1;
}

int SlotEdit::selectionEnd() const {
    return hasSelectedText() ? state_.selEnd : -1;
}

int SlotEdit::selectionLength() const {
    return hasSelectedText() ? state_.selEnd - state_.selStart : -1;
}

// The sign of the length decides which end the caret takes. In a text of 10, start 6 with length 3
// selects 6 to 9 with the caret at 9, and length -3 selects 3 to 6 with the caret at 3. Lengths
// that run over either end are cut there, and length 0 drops the selection and only places the
// caret.
void SlotEdit::setSelection(int start, int length) {
    const int size = Length(state_.text);
    if (start < 0 || start > size)
        return;
    BeginAction();
    CommitPreedit();
    if (length > 0) {
        state_.selStart = start;
        state_.selEnd = std::min(start + length, size);
        state_.cursor = state_.selEnd;
    } else if (length < 0) {
        state_.selStart = std::max(start + length, 0);
        state_.selEnd = start;
        state_.cursor = state_.selStart;
    } else {
        state_.selStart = state_.selEnd = 0;
        state_.cursor = start;
    }
    change_.selectionChanged = true;
    EndAction(false);
}

void SlotEdit::selectAll() {
    BeginAction();
    // With the caret at 0 and nothing selected, MoveCursor takes 0 as its anchor; otherwise it
    // would extend the old selection from whichever end the caret was not on.
    state_.selStart = state_.selEnd = state_.cursor = 0;
    MoveCursor(Length(state_.text), true);
    EndAction(false);
}

void SlotEdit::deselect() {
    BeginAction();
    // Noted before the reset, since afterwards both ends are equal and the earlier selection can
    // no longer be told.
    change_.selectionChanged = state_.selEnd > state_.selStart;
    state_.selStart = state_.selEnd = 0;
    EndAction(false);
}

void SlotEdit::cursorForward(bool mark, int steps) {
    BeginAction();
    // Walks to the final stop first and moves the caret once. Negative steps run the second loop
    // instead of the first, which is how cursorBackward works.
    int position = state_.cursor;
    for (; steps > 0; --steps)
        position = StepCursor(state_.text, position, true, QTextLayout::SkipCharacters);
    for (; steps < 0; ++steps)
        position = StepCursor(state_.text, position, false, QTextLayout::SkipCharacters);
    MoveCursor(position, mark);
    EndAction(false);
}

void SlotEdit::cursorBackward(bool mark, int steps) {
    cursorForward(mark, -steps);
}

void SlotEdit::cursorWordForward(bool mark) {
    BeginAction();
    MoveCursor(StepCursor(state_.text, state_.cursor, true, QTextLayout::SkipWords), mark);
    EndAction(false);
}

void SlotEdit::cursorWordBackward(bool mark) {
    BeginAction();
    MoveCursor(StepCursor(state_.text, state_.cursor, false, QTextLayout::SkipWords), mark);
    EndAction(false);
}

void SlotEdit::home(bool mark) {
    BeginAction();
    MoveCursor(0, mark);
    EndAction(false);
}

void SlotEdit::end(bool mark) {
    BeginAction();
    MoveCursor(Length(state_.text), mark);
    EndAction(false);
}

void SlotEdit::insert(const QString& text) {
    BeginAction();
    // The selection goes first, which brings the caret to where it stood. An empty text still
    // removes the selection, and paste relies on that.
    RemoveSelectedText();
    InsertAtCursor(text);
    EndAction();
}

void SlotEdit::backspace() {
    BeginAction();
    if (hasSelectedText()) {
        RemoveSelectedText();
    } else if (state_.cursor > 0) {
        // One code point, a whole surrogate pair at once.
        int from = state_.cursor - 1;
        if (from > 0 && state_.text.at(from).isLowSurrogate() &&
            state_.text.at(from - 1).isHighSurrogate())
            --from;
        RemoveAt(from, state_.cursor - from, Kind::Remove);
    }
    EndAction();
}

void SlotEdit::del() {
    BeginAction();
    if (hasSelectedText()) {
        RemoveSelectedText();
    } else if (state_.cursor < Length(state_.text)) {
        // Takes a whole grapheme cluster, unlike backspace. For a letter followed by a combining
        // accent, Delete removes both at once, while Backspace from behind them takes only the
        // accent.
        const int next = StepCursor(state_.text, state_.cursor, true, QTextLayout::SkipCharacters);
        RemoveAt(state_.cursor, next - state_.cursor, Kind::Delete);
    }
    EndAction();
}

void SlotEdit::cut() {
    if (!hasSelectedText())
        return;
    // The copy must come first, because del takes away the selection that copy reads.
    copy();
    del();
}

void SlotEdit::copy() const {
    const QString selected = selectedText();
    if (!selected.isEmpty())
        QGuiApplication::clipboard()->setText(selected);
}

void SlotEdit::paste(QClipboard::Mode mode) {
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    // An empty clipboard stops here only when nothing is selected. With a selection the call goes
    // on, and insert removes it without putting anything in its place.
    if (pasted.isEmpty() && !hasSelectedText())
        return;
    // The boundaries on both sides keep the pasted text from merging with typing before or after
    // it into one undo step.
    history_.Separate();
    insert(pasted);
    history_.Separate();
}

void SlotEdit::undo() {
    BeginAction();
    history_.Separate();
    history_.Undo(state_);
    // The history writes straight into state_ and passes by the steps that normally note changes
    // and drop the layout, so both are done by hand here and in redo.
    change_.textChanged = change_.selectionChanged = true;
    InvalidateLayout();
    EndAction();
}

void SlotEdit::redo() {
    BeginAction();
    history_.Redo(state_);
    change_.textChanged = change_.selectionChanged = true;
    InvalidateLayout();
    EndAction();
}

// ---- Editing steps ----

void SlotEdit::BeginAction() {
    // A nested call leaves the record alone, so oldCursor stays the caret from before the
    // outermost call. A path that left without EndAction would keep inAction_ set and run the next
    // action into this one.
    if (inAction_)
        return;
    inAction_ = true;
    change_ = Change{state_.cursor, false, false};
    // A screen reader is told the old text; otherwise no copy, so an edit never
    // duplicates a big text.
    if (QAccessible::isActive())
        oldText_ = state_.text;
}

void SlotEdit::EndAction(bool edited) {
    if (!inAction_)
        return;
    // The flag is lowered and the record copied out before anything is emitted. A slot connected
    // to one of the signals may edit the text again, and that starts a new action which overwrites
    // change_ and oldText_.
    inAction_ = false;
    const Change change = change_;
    QString oldText;
    std::swap(oldText, oldText_);
    // Brings the caret inside the text before the input method, the screen reader and the slots
    // below get to read it.
    state_.cursor = std::clamp(state_.cursor, 0, Length(state_.text));
    cursorVisible_ = hasFocus();
    if (hasFocus())
        StartBlinking();
    update();
    updateMicroFocus();
    NotifyAccessibility(change, oldText);
    if (change.textChanged) {
        // As in QLineEdit, textEdited stands for changes by the user, so callers that pass false
        // get textChanged alone.
        if (edited)
            Q_EMIT textEdited(state_.text);
        Q_EMIT textChanged(state_.text);
    }
    if (change.selectionChanged)
        Q_EMIT selectionChanged();
    if (change.oldCursor != state_.cursor)
        Q_EMIT cursorPositionChanged(change.oldCursor, state_.cursor);
}

void SlotEdit::MoveCursor(int position, bool mark) {
    // A composition is drawn at the caret and would move along with it, so it is ended before the
    // caret leaves.
    CommitPreedit();
    // A real move closes the undo step, so text typed at two places is not undone as one.
    if (position != state_.cursor)
        history_.Separate();
    if (mark) {
        // The anchor is the end of the selection that the caret is not on. With 3 to 7 selected
        // and the caret at 7, the anchor is 3: moving to 5 selects 3 to 5, and moving to 1 selects
        // 1 to 3. Without a selection the old caret serves as anchor.
        int anchor = state_.cursor;
        if (state_.selEnd > state_.selStart && state_.cursor == state_.selStart)
            anchor = state_.selEnd;
        else if (state_.selEnd > state_.selStart && state_.cursor == state_.selEnd)
            anchor = state_.selStart;
        state_.selStart = std::min(anchor, position);
        state_.selEnd = std::max(anchor, position);
        change_.selectionChanged = true;
    } else if (state_.selEnd > state_.selStart) {
        state_.selStart = state_.selEnd = 0;
        change_.selectionChanged = true;
    }
    state_.cursor = position;
}

void SlotEdit::RemoveSelectedText() {
    // Checks order and bounds as well as emptiness, because several callers write selStart and
    // selEnd directly before they call this.
    if (!(state_.selStart < state_.selEnd && state_.selEnd <= Length(state_.text)))
        return;
    history_.Separate();
    const SlotEditState& s = state_;
    // Caret and selection are recorded ahead of the text, so the history knows how things stood
    // before the removal and not only which characters went.
    history_.Add({Kind::Select, s.cursor, {}, s.cursor, s.selStart, s.selEnd}, s.cursor, s.selStart,
                 s.selEnd);
    const Kind kind = (s.selStart <= s.cursor && s.cursor < s.selEnd) ? Kind::DeleteSelection
                                                                      : Kind::RemoveSelection;
    const int start = state_.selStart;
    const int length = state_.selEnd - start;
    const int cursor = state_.cursor;
    // Has to come before the removal below, as it copies the characters out of the text that is
    // about to lose them.
    history_.Add({kind, start, state_.text.mid(start, length), cursor, 0, 0}, cursor);
    state_.text.remove(start, length);
    // The caret moves back by the part of the removal that lay before it. When 4 to 9 goes, a
    // caret at 12 lands on 7, one at 6 or 9 lands on 4, and one at 2 stays.
    if (cursor > start)
        state_.cursor -= std::min(cursor, start + length) - start;
    state_.selStart = state_.selEnd = 0;
    change_.selectionChanged = true;
    TextReplaced(start, length, 0);
}

void SlotEdit::InsertAtCursor(const QString& text) {
    if (text.isEmpty())
        return;
    // Does not touch a selection; callers clear it beforehand. The position is kept because the
    // caret moves before TextReplaced needs the old place.
    const int at = state_.cursor;
    // A step boundary keeps the caret as it stands after the first character.
    history_.Add({Kind::Insert, at, text, at, 0, 0}, at + 1, state_.selStart, state_.selEnd);
    state_.text.insert(at, text);
    state_.cursor = at + Length(text);
    TextReplaced(at, 0, Length(text));
}

void SlotEdit::RemoveAt(int position, int length, Kind kind) {
    if (length <= 0)
        return;
    // A step boundary keeps the caret at the last character removed: Backspace steps
    // onto it before removing it, Delete removes it in place.
    const int caret = kind == Kind::Remove ? position + length - 1 : position;
    history_.Add({kind, position, state_.text.mid(position, length), state_.cursor, 0, 0}, caret,
                 state_.selStart, state_.selEnd);
    state_.text.remove(position, length);
    state_.cursor = position;
    TextReplaced(position, length, 0);
}

// Keeps the view on the same characters after an edit.
void SlotEdit::TextReplaced(int position, int removed, int inserted) {
    change_.textChanged = true;
    // With the view starting at character 100, inserting 3 at 20 moves the start to 103, and
    // removing 10 to 30 moves it to 80. Removing 90 to 110 takes the first shown character itself,
    // so the view starts at 90 with no pixel offset. An edit further right changes nothing here.
    if (scrollChar_ >= position + removed) {
        scrollChar_ += inserted - removed;
    } else if (scrollChar_ > position) {
        scrollChar_ = position;
        scrollPx_ = 0;
    }
    InvalidateLayout();
}

void SlotEdit::SelectWordAt(int position) {
    const int size = Length(state_.text);
    // Searching back from one past the position also finds a word that begins exactly there. In
    // "ab cd ", position 3 searches back from 4 and finds 3; the word step forward then gives 6.
    const int next = std::min(position + 1, size);
    const int start = StepCursor(state_.text, next, false, QTextLayout::SkipWords);
    MoveCursor(start, false);
    int end = StepCursor(state_.text, start, true, QTextLayout::SkipWords);
    // A word step also skips the spaces behind the word, so these are trimmed: in the same example
    // the end goes from 6 to 5 and "cd" is selected. Trimming stops at the given position, which
    // keeps the end from falling behind it.
    while (end > position && end > 0 && state_.text.at(end - 1).isSpace())
        --end;
    MoveCursor(end, true);
}

void SlotEdit::CommitPreedit() {
    if (preedit_.isEmpty())
        return;
    // An input method usually answers commit with an event that runs inputMethodEvent and empties
    // preedit_. If preedit_ is still filled afterwards, the composition is dropped below without
    // entering the text.
    QGuiApplication::inputMethod()->commit();
    if (preedit_.isEmpty())
        return;
    preedit_.clear();
    preeditCursor_ = 0;
    preeditFormats_.clear();
    InvalidateLayout();
}

// ---- Layout and view ----

void SlotEdit::InvalidateLayout() {
    // Only the layout goes; the start and end of the stretch keep their old values. Code that
    // reads stretch_.layout therefore needs UpdateScroll or EnsureLayout to have run since the
    // last change.
    stretch_.layout.reset();
}

bool SlotEdit::LayoutCovers(int first, int last) const {
    const int size = Length(state_.text);
    // At least 64 characters must be left before and 1024 after, unless the stretch touches the
    // text's end on that side. A stretch from 1000 to 4000 in a longer text covers 1070 to 2900,
    // but not 1070 to 3000, where only 1000 would remain.
    return stretch_.layout && stretch_.start <= first && last <= stretch_.end &&
           (stretch_.start == 0 || first - stretch_.start >= kLayoutBefore / 4) &&
           (stretch_.end == size || stretch_.end - last >= kLayoutAfter / 2);
}

// Lays out the stretch around the view and the caret, unless the current one holds both.
void SlotEdit::EnsureLayout() const {
    const int cursor = state_.cursor;
    // The view may not start to the right of the caret. Though this method is const, it moves
    // scrollChar_ and scrollPx_, which belong to the cached view.
    if (cursor < scrollChar_) {
        scrollChar_ = cursor;
        scrollPx_ = 0;
    } else if (cursor - scrollChar_ > kLayoutAfter / 2) {
        // Far to the right of the view: start near the caret; the scroll step that
        // follows puts the caret at the view's right edge.
        scrollChar_ = OffPair(state_.text, cursor - kLayoutAfter / 4);
        scrollPx_ = 0;
    }
    const int first = std::min(scrollChar_, cursor);
    const int last = std::max(scrollChar_, cursor);
    if (LayoutCovers(first, last))
        return;
    const int size = Length(state_.text);
    // For a view start of 4488 and a caret at 5000 in a text of 10000, the stretch runs from 4232
    // to 7048. Its ends are kept off surrogate pairs, since half a pair cannot be drawn.
    BuildLayout(OffPair(state_.text, std::max(0, first - kLayoutBefore)),
                OffPair(state_.text, std::min(size, last + kLayoutAfter)));
}

void SlotEdit::BuildLayout(int start, int end) const {
    auto layout = std::make_unique<QTextLayout>(
        DisplayText(QStringView(state_.text).mid(start, end - start)), font());
    QTextOption option = layout->textOption();
    option.setTextDirection(layoutDirection());
    // Otherwise the natural width leaves out spaces at the end, and UpdateScroll would take the
    // text to be narrower than the caret's place behind them.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int cursor = state_.cursor;
    if (!preedit_.isEmpty() && start <= cursor && cursor <= end) {
        layout->setPreeditArea(cursor - start, preedit_);
        // The formats count from the start of the preedit text, the layout from the start of the
        // stretch, so each range is shifted by the caret's offset. This works on a copy, because
        // preeditFormats_ is used again for the next layout.
        QList<QTextLayout::FormatRange> formats = preeditFormats_;
        for (QTextLayout::FormatRange& range : formats)
            range.start += cursor - start;
        layout->setFormats(formats);
    }
    // No width is set, so the single line takes in the whole stretch without wrapping. That is why
    // the other methods read only lineAt(0).
    layout->beginLayout();
    layout->createLine();
    layout->endLayout();
    stretch_.start = start;
    stretch_.end = end;
    stretch_.layout = std::move(layout);
}

bool SlotEdit::PreeditInStretch() const {
    return !preedit_.isEmpty() && stretch_.start <= state_.cursor && state_.cursor <= stretch_.end;
}

int SlotEdit::LayoutPosition(int position) const {
    // Turns a text position into one in the layout, where the preedit text takes up room behind
    // the caret. With the stretch starting at 100, the caret at 110 and 4 preedit characters, 105
    // becomes 5, 110 becomes 10 and 111 becomes 15. Positions outside the stretch are taken to its
    // nearer end.
    const int inStretch = std::clamp(position, stretch_.start, stretch_.end) - stretch_.start;
    if (PreeditInStretch() && position > state_.cursor)
        return inStretch + Length(preedit_);
    return inStretch;
}

int SlotEdit::TextPosition(int layoutPosition) const {
    // The reverse of LayoutPosition. With the same numbers, layout position 15 gives 111, while 12
    // lies inside the preedit text, which has no place in the real text, and gives the caret's
    // 110.
    int position = stretch_.start + layoutPosition;
    if (PreeditInStretch() && position > state_.cursor)
        position = std::max(state_.cursor, position - Length(preedit_));
    return std::clamp(position, 0, Length(state_.text));
}

int SlotEdit::CaretLayoutPosition() const {
    // During a composition the caret is drawn inside the preedit text, at the offset the input
    // method asked for, though state_.cursor itself stays in front of it.
    return LayoutPosition(state_.cursor) + (PreeditInStretch() ? preeditCursor_ : 0);
}

qreal SlotEdit::XOf(int position) const {
    return stretch_.layout->lineAt(0).cursorToX(LayoutPosition(position));
}

// Scrolls as a line edit does: the whole text from the left when it fits, else just
// far enough to show the caret, and never past the text's end.
void SlotEdit::UpdateScroll() const {
    EnsureLayout();
    const QTextLine line = stretch_.layout->lineAt(0);
    const qreal width = LineRect().width();
    const qreal caretX = qRound(line.cursorToX(CaretLayoutPosition()));
    const bool reachesEnd = stretch_.end == Length(state_.text);
    const qreal widthUsed = qRound(line.naturalTextWidth()) + 1;
    // Pixels are counted from the left of the stretch, not of the text. The scroll is therefore
    // worked out anew from the first shown character and the offset into it, which still hold
    // after another stretch was laid out.
    qreal scroll = XOf(scrollChar_) + scrollPx_;
    // In a field 200 wide, a caret at 250 with scroll 0 gives scroll 51, so the caret lands on the
    // last pixel, 199. A caret at 30 with scroll 51 gives 30. A text 300 wide at scroll 150 leaves
    // a gap on the right, so the scroll becomes 101. The width says where the text ends only when
    // the stretch reaches that end.
    if (stretch_.start == 0 && reachesEnd && widthUsed <= width)
        scroll = 0;
    else if (caretX - scroll >= width)
        scroll = caretX - width + 1;
    else if (caretX - scroll < 0)
        scroll = caretX;
    else if (reachesEnd && widthUsed - scroll < width)
        scroll = widthUsed - width + 1;
    if (stretch_.start == 0)
        scroll = std::max<qreal>(0, scroll);
    hscroll_ = scroll;
    // Turns the pixel scroll back into a character and an offset for the next call. The character
    // is held at or before the caret, because EnsureLayout takes a caret in front of it as having
    // left the view.
    scrollChar_ =
        std::min(TextPosition(line.xToCursor(scroll, QTextLine::CursorOnCharacter)), state_.cursor);
    scrollPx_ = scroll - XOf(scrollChar_);
}

QRect SlotEdit::LineRect() const {
    QStyleOptionFrame panel;
    InitStyleOption(&panel);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const int height = fontMetrics().height();
    // Centres one line of text in the contents, with an odd remainder rounded up: a height of 20
    // and a font of 15 give an offset of 3.
    const int top = r.y() + (r.height() - height + 1) / 2;
    return {r.x() + kHorizontalMargin, top, r.width() - 2 * kHorizontalMargin, height};
}

void SlotEdit::InitStyleOption(QStyleOptionFrame* option) const {
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    option->features = QStyleOptionFrame::None;
}

QPointF SlotEdit::TextOrigin() const {
    const QRect line = LineRect();
    // Characters from a fallback font can raise the line's ascent above that of the widget's font.
    // Taking off the difference keeps the baseline in place: with 14 against 11 the layout is
    // drawn 3 pixels higher.
    const qreal ascent = qRound(stretch_.layout->lineAt(0).ascent());
    return QPointF(line.x() - hscroll_, line.y() - (ascent - fontMetrics().ascent()));
}

void SlotEdit::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    InitStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    painter.setClipRect(contents);
    // Must run before TextOrigin and LayoutPosition, which read the layout, the stretch and
    // hscroll_ that it brings up to date.
    UpdateScroll();
    const QPointF origin = TextOrigin();
    painter.setPen(palette().text().color());
    QList<QTextLayout::FormatRange> selections;
    if (hasSelectedText()) {
        QTextLayout::FormatRange range;
        // Ends that lie outside the stretch are clamped to it, so a selection over a huge text
        // highlights just the part that is laid out.
        range.start = LayoutPosition(state_.selStart);
        range.length = LayoutPosition(state_.selEnd) - range.start;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    stretch_.layout->draw(&painter, origin, selections, contents);
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    if (cursorVisible_ && !hideCursor_ && hasFocus())
        stretch_.layout->drawCursor(&painter, origin, CaretLayoutPosition(), caretWidth);
    // Without a drag dropCursor_ is -1, which lies before every stretch, so nothing is drawn.
    if (dropCursor_ >= stretch_.start && dropCursor_ <= stretch_.end)
        stretch_.layout->drawCursor(&painter, origin, LayoutPosition(dropCursor_), caretWidth);
}

QRect SlotEdit::cursorRect() const {
    UpdateScroll();
    const QRect line = LineRect();
    const qreal x = stretch_.layout->lineAt(0).cursorToX(CaretLayoutPosition());
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    // Leaves 5 pixels on each side of the caret: one that is 1 pixel wide gets a rectangle 11
    // wide. The blink timer repaints this area and the input method is told the same one.
    return {line.x() + qRound(x - hscroll_) - 5, line.y(), caretWidth + 10, line.height()};
}

QRect SlotEdit::characterRect(int position) const {
    UpdateScroll();
    // Only characters in the current stretch have a known place; for the others the rectangle is
    // empty.
    if (position < stretch_.start || position >= stretch_.end)
        return {};
    const QRect line = LineRect();
    const qreal left = XOf(position);
    // Measures to the next caret stop rather than to the next code unit, so a surrogate pair or a
    // letter with its accent gets the width of the whole cluster.
    const int next = StepCursor(state_.text, position, true, QTextLayout::SkipCharacters);
    const qreal right = XOf(std::min(next, stretch_.end));
    return QRect(line.x() + qRound(left - hscroll_), line.y(), qRound(right - left), line.height());
}

int SlotEdit::PositionAt(const QPoint& point, QTextLine::CursorPosition mode) const {
    UpdateScroll();
    // Undoes the shift used for drawing: a point at x 50, with the line starting at 4 and a scroll
    // of 100, lies at 146 in the layout.
    const qreal x = point.x() - LineRect().x() + hscroll_;
    return TextPosition(stretch_.layout->lineAt(0).xToCursor(x, mode));
}

int SlotEdit::cursorPositionAt(const QPoint& point) const {
    return PositionAt(point, QTextLine::CursorBetweenCharacters);
}

bool SlotEdit::InSelection(const QPoint& point) const {
    if (!hasSelectedText())
        return false;
    // Asks for the character under the pointer, not the nearest gap. With the nearest gap, the
    // right half of the last selected character would count as outside.
    const int position = PositionAt(point, QTextLine::CursorOnCharacter);
    return position >= state_.selStart && position < state_.selEnd;
}

QSize SlotEdit::sizeHint() const {
    // Makes the style apply its font first; font() could otherwise give one that is not used for
    // drawing.
    ensurePolished();
    const QFontMetrics metrics(font());
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // The icon size sets a lower limit, so fields in small fonts do not become flatter. A font 17
    // high with icons of 16 gives 17 plus the two margins, so 19.
    const int height = std::max(metrics.height(), std::max(14, icon - 2)) + 2 * kVerticalMargin;
    const int width = metrics.horizontalAdvance(u'x') * 17 + 2 * kHorizontalMargin;
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QSize SlotEdit::minimumSizeHint() const {
    ensurePolished();
    const QFontMetrics metrics(font());
    const int height = metrics.height() + std::max(2 * kVerticalMargin, metrics.leading());
    const int width = metrics.maxWidth();
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

// ---- Caret blink ----

bool SlotEdit::CaretShows() const {
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return !hasSelectedText() ||
           style()->styleHint(QStyle::SH_BlinkCursorWhenTextSelected, &option, this);
}

void SlotEdit::StartBlinking() {
    // Some styles hide the caret while text is selected, so the timer is not left running for
    // them.
    if (!CaretShows()) {
        StopBlinking();
        return;
    }
    // Each call shows the caret and starts the interval over, so it stays visible while the user
    // types or moves it.
    cursorVisible_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The timer runs twice per flash: 1000 ms gives 500 shown and 500 hidden. Below 2 the half
    // would be 0 and the timer would fire without pause, so the caret stays steady instead, as a
    // flash time of 0 asks.
    if (flash >= 2)
        blinkTimer_.start(flash / 2, this);
    else
        blinkTimer_.stop();
}

void SlotEdit::StopBlinking() {
    blinkTimer_.stop();
    cursorVisible_ = false;
}

void SlotEdit::timerEvent(QTimerEvent* event) {
    if (event->timerId() == blinkTimer_.timerId()) {
        cursorVisible_ = !cursorVisible_;
        // Only the caret's few pixels: the layout stays as it is.
        update(cursorRect());
    } else if (event->timerId() == tripleClickTimer_.timerId()) {
        // A QBasicTimer repeats until it is stopped. Stopping it at its first tick ends the time
        // in which mousePressEvent takes a press as the third click.
        tripleClickTimer_.stop();
    } else {
        QWidget::timerEvent(event);
    }
}

void SlotEdit::changeEvent(QEvent* event) {
    // The cached layout was shaped with the old font or direction, and LayoutCovers checks
    // positions only, so it would go on being used.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::LayoutDirectionChange)
        InvalidateLayout();
    QWidget::changeEvent(event);
}

// ---- Keys ----

namespace {

using KeyAction = void (*)(SlotEdit&);

// The table's lambdas capture nothing and so convert to plain function pointers, which lets the
// table be constexpr.
struct StandardKeyAction {
    QKeySequence::StandardKey key;
    KeyAction action;
};

// Whether the platform uses Windows key conventions (the offscreen platform does; X11
// desktops do not): there an arrow key steps from the caret even over a selection.
// Qt tells the scheme only through its private theme API; its bindings for Redo show it.
bool WindowsKeyboardScheme() {
    return QKeySequence::keyBindings(QKeySequence::Redo)
        .contains(QKeySequence(Qt::CTRL | Qt::Key_Y));
}

void CollapseOrStep(SlotEdit& edit, bool forward) {
    // With 3 to 7 selected, Right puts the caret at 7 and Left at 3, without a further step. Under
    // the Windows scheme the same keys drop the selection and go one step on from the caret.
    if (edit.hasSelectedText() && !WindowsKeyboardScheme())
        edit.setCursorPosition(forward ? edit.selectionEnd() : edit.selectionStart());
    else
        edit.cursorForward(false, forward ? 1 : -1);
}

// When start and end are equal, both callers are at the text's end. The copy then has nothing
// selected and leaves the clipboard alone, and del finds no character to remove.
void SelectToEndAndCut(SlotEdit& edit, int start, int end) {
    edit.setSelection(start, end - start);
    edit.copy();
    edit.del();
}

void DeleteWord(SlotEdit& edit, bool forward) {
    if (!edit.hasSelectedText()) {
        if (forward)
            edit.cursorWordForward(true);
        else
            edit.cursorWordBackward(true);
    }
    // The word step selects nothing at the end of the text it moves towards. Without this check,
    // deleting backward at position 0 would make del remove the character after the caret.
    if (edit.hasSelectedText())
        edit.del();
}

// The keys a line edit answers, in the order it tries them.
constexpr StandardKeyAction kStandardKeys[] = {
    {QKeySequence::Undo, [](SlotEdit& e) { e.undo(); }},
    {QKeySequence::Redo, [](SlotEdit& e) { e.redo(); }},
    {QKeySequence::SelectAll, [](SlotEdit& e) { e.selectAll(); }},
    {QKeySequence::Copy, [](SlotEdit& e) { e.copy(); }},
    {QKeySequence::Paste, [](SlotEdit& e) { e.paste(); }},
    {QKeySequence::Cut, [](SlotEdit& e) { e.cut(); }},
    {QKeySequence::DeleteEndOfLine,
     [](SlotEdit& e) { SelectToEndAndCut(e, e.cursorPosition(), Length(e.text())); }},
    {QKeySequence::MoveToStartOfLine, [](SlotEdit& e) { e.home(false); }},
    {QKeySequence::MoveToStartOfBlock, [](SlotEdit& e) { e.home(false); }},
    {QKeySequence::MoveToStartOfDocument, [](SlotEdit& e) { e.home(false); }},
    {QKeySequence::MoveToEndOfLine, [](SlotEdit& e) { e.end(false); }},
    {QKeySequence::MoveToEndOfBlock, [](SlotEdit& e) { e.end(false); }},
    {QKeySequence::MoveToEndOfDocument, [](SlotEdit& e) { e.end(false); }},
    {QKeySequence::SelectStartOfLine, [](SlotEdit& e) { e.home(true); }},
    {QKeySequence::SelectStartOfBlock, [](SlotEdit& e) { e.home(true); }},
    {QKeySequence::SelectStartOfDocument, [](SlotEdit& e) { e.home(true); }},
    {QKeySequence::SelectEndOfLine, [](SlotEdit& e) { e.end(true); }},
    {QKeySequence::SelectEndOfBlock, [](SlotEdit& e) { e.end(true); }},
    {QKeySequence::SelectEndOfDocument, [](SlotEdit& e) { e.end(true); }},
    {QKeySequence::MoveToNextChar, [](SlotEdit& e) { CollapseOrStep(e, true); }},
    {QKeySequence::SelectNextChar, [](SlotEdit& e) { e.cursorForward(true); }},
    {QKeySequence::MoveToPreviousChar, [](SlotEdit& e) { CollapseOrStep(e, false); }},
    {QKeySequence::SelectPreviousChar, [](SlotEdit& e) { e.cursorBackward(true); }},
    {QKeySequence::MoveToNextWord, [](SlotEdit& e) { e.cursorWordForward(false); }},
    {QKeySequence::MoveToPreviousWord, [](SlotEdit& e) { e.cursorWordBackward(false); }},
    {QKeySequence::SelectNextWord, [](SlotEdit& e) { e.cursorWordForward(true); }},
    {QKeySequence::SelectPreviousWord, [](SlotEdit& e) { e.cursorWordBackward(true); }},
    {QKeySequence::Delete, [](SlotEdit& e) { e.del(); }},
    {QKeySequence::DeleteEndOfWord, [](SlotEdit& e) { DeleteWord(e, true); }},
    {QKeySequence::DeleteStartOfWord, [](SlotEdit& e) { DeleteWord(e, false); }},
    {QKeySequence::DeleteCompleteLine,
     [](SlotEdit& e) { SelectToEndAndCut(e, 0, Length(e.text())); }},
};

// Typed text a line edit takes: printable characters and format controls, not Ctrl
// chords.
bool IsAcceptableInput(const QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    // Tested before the modifiers, so format controls such as the zero width joiner are taken even
    // when the layout needs Ctrl and Shift to type them.
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Compares the exact set, so only plain Ctrl and Ctrl with Shift are refused. Ctrl with Alt
    // goes on, because AltGr arrives that way on Windows and types characters such as @.
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    // A character above U+FFFF comes as two code units, and its first half does not count as
    // printable on its own.
    return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

} // namespace

bool SlotEdit::HandleStandardKey(QKeyEvent* event) {
    for (const StandardKeyAction& entry : kStandardKeys) {
        if (event->matches(entry.key)) {
            entry.action(*this);
            return true;
        }
    }
    return false;
}

void SlotEdit::keyPressEvent(QKeyEvent* event) {
    // Left unaccepted, so that Enter goes on to the parent, where a dialog can press its default
    // button.
    if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return) {
        event->ignore();
        return;
    }
    if (HandleStandardKey(event)) {
        event->accept();
    } else if (event->key() == Qt::Key_Backspace) {
        backspace();
        event->accept();
    } else if (IsAcceptableInput(event)) {
        insert(event->text());
        event->accept();
    } else {
        event->ignore();
    }
}

// Claims the editing keys before the window's shortcuts see them, as a line edit does.
bool SlotEdit::IsEditingShortcut(QKeyEvent* event) {
    static constexpr QKeySequence::StandardKey kClaimed[] = {
        QKeySequence::Copy,
        QKeySequence::Paste,
        QKeySequence::Cut,
        QKeySequence::Redo,
        QKeySequence::Undo,
        QKeySequence::DeleteCompleteLine,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfBlock,
        QKeySequence::MoveToEndOfBlock,
        QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfBlock,
        QKeySequence::SelectEndOfBlock,
        QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument,
        QKeySequence::SelectAll,
    };
    for (const auto key : kClaimed)
        if (event->matches(key))
            return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier &&
        modifiers != Qt::KeypadModifier)
        return false;
    // Key codes below Escape stand for characters, so plain and shifted typing is claimed here.
    // Otherwise a window shortcut on a single letter would swallow that letter.
    if (event->key() < Qt::Key_Escape)
        return true;
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Backspace:
    case Qt::Key_Left:
    case Qt::Key_Right:
        return true;
    default:
        return false;
    }
}

bool SlotEdit::event(QEvent* event) {
    // Qt asks with this event before it tries shortcuts. Accepting it makes the key arrive as an
    // ordinary key press, which keyPressEvent then handles.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (IsEditingShortcut(key)) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// ---- Input method ----

// Where the text given to an input method starts: all of it when short, else a stretch
// around the caret, so that a megabyte is not sent to the input method on every key.
int SlotEdit::SurroundingStart() const {
    // A text of up to 2048 is given whole. In a text of 10000 with the caret at 5000 the stretch
    // runs from 3976 to 6024.
    if (Length(state_.text) <= 2 * kSurroundingReach)
        return 0;
    return OffPair(state_.text, std::max(0, state_.cursor - kSurroundingReach));
}

int SlotEdit::SurroundingEnd() const {
    const int size = Length(state_.text);
    // Uses the same limit as SurroundingStart, so either both ends are the text's own or both are
    // cut around the caret.
    if (size <= 2 * kSurroundingReach)
        return size;
    return OffPair(state_.text, std::min(size, state_.cursor + kSurroundingReach));
}

void SlotEdit::inputMethodEvent(QInputMethodEvent* event) {
    // An event that only changes attributes, with the same preedit text, is not input. It leaves
    // the selection standing and does not count as an edit by the user.
    const bool gettingInput = !event->commitString().isEmpty() ||
                              event->preeditString() != preedit_ || event->replacementLength() > 0;
    // Taken before the text changes: selection attributes count from the start of the surrounding
    // text the input method knows, and that start depends on length and caret.
    const int base = SurroundingStart();
    BeginAction();
    if (gettingInput)
        RemoveSelectedText();
    const int size = Length(state_.text);
    const int replaceFrom = std::clamp(state_.cursor + event->replacementStart(), 0, size);
    // Used only when nothing is committed. With the caret at 10, a replacement from -3 over 2
    // characters removes 7 to 9 and the caret ends at 8. If "ab" is committed as well, it goes in
    // at 7 and the caret ends at 9.
    int after = state_.cursor;
    if (event->replacementStart() <= 0)
        after += Length(event->commitString()) -
                 std::min(-event->replacementStart(), event->replacementLength());
    state_.cursor = replaceFrom;
    // The replaced characters go out as a selection, so they reach the history by the same path as
    // other removals.
    if (event->replacementLength() > 0) {
        state_.selStart = replaceFrom;
        state_.selEnd = std::min(size, replaceFrom + event->replacementLength());
        RemoveSelectedText();
    }
    if (!event->commitString().isEmpty())
        InsertAtCursor(event->commitString());
    else
        state_.cursor = std::clamp(after, 0, Length(state_.text));
    ApplyInputMethodAttributes(event, base);
    InvalidateLayout();
    EndAction(gettingInput);
}

void SlotEdit::ApplyInputMethodAttributes(const QInputMethodEvent* event, int base) {
    const int size = Length(state_.text);
    // Selection attributes refer to the real text and are handled first; the second loop reads
    // those that describe the preedit text. With base 0, start 4 and length -2 the caret goes to 2
    // and the ends are swapped to select 2 to 4.
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type != QInputMethodEvent::Selection)
            continue;
        state_.cursor = std::clamp(base + a.start + a.length, 0, size);
        if (a.length != 0) {
            state_.selStart = std::clamp(base + a.start, 0, size);
            state_.selEnd = state_.cursor;
            if (state_.selEnd < state_.selStart)
                std::swap(state_.selStart, state_.selEnd);
            change_.selectionChanged = true;
        } else {
            change_.selectionChanged |= state_.selStart != state_.selEnd;
            state_.selStart = state_.selEnd = 0;
        }
    }
    preedit_ = event->preeditString();
    // The defaults for an event without a cursor attribute: a visible caret behind the preedit
    // text. An attribute of length 0 hides the caret.
    preeditCursor_ = Length(preedit_);
    hideCursor_ = false;
    preeditFormats_.clear();
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            preeditCursor_ = a.start;
            hideCursor_ = a.length == 0;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
            if (format.isValid())
                preeditFormats_.append({a.start, a.length, format});
        }
    }
}

QVariant SlotEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    return inputMethodQuery(query, QVariant());
}

QVariant SlotEdit::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const {
    const int base = SurroundingStart();
    const int reach = SurroundingEnd();
    // Counts from the start of the surrounding text, not of the whole one: a caret at 5000 in a
    // text of 10000 is reported as 1024, which fits the string given for ImSurroundingText.
    const auto relative = [&](int position) { return std::clamp(position, base, reach) - base; };
    const auto atPointOrCursor = [&] {
        const QPointF point = argument.toPointF();
        // A missing argument converts to a null point, so a query without a point is answered for
        // the caret.
        return point.isNull() ? state_.cursor : cursorPositionAt(point.toPoint());
    };
    switch (query) {
    case Qt::ImEnabled:
        return isEnabled();
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
        return cursorRect();
    case Qt::ImFont:
        return font();
    case Qt::ImAbsolutePosition:
    case Qt::ImCursorPosition:
        return relative(atPointOrCursor());
    case Qt::ImSurroundingText:
        return state_.text.mid(base, reach - base);
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImMaximumTextLength:
        return std::numeric_limits<int>::max();
    case Qt::ImAnchorPosition:
        if (!hasSelectedText())
            return relative(state_.cursor);
        // The anchor is the end the caret is not on, as in MoveCursor.
        return relative(state_.selStart == state_.cursor ? state_.selEnd : state_.selStart);
    case Qt::ImReadOnly:
        return false;
    case Qt::ImTextBeforeCursor: {
        const int position = relative(atPointOrCursor());
        return state_.text.mid(base, position);
    }
    case Qt::ImTextAfterCursor: {
        const int position = base + relative(atPointOrCursor());
        return state_.text.mid(position, reach - position);
    }
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// ---- Focus ----

void SlotEdit::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // Focus gained by keyboard selects everything, ready to be typed over. After a click the caret
    // has to stay where the user pointed, so the mouse is not among these reasons.
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason) &&
        !hasSelectedText())
        selectAll();
    StartBlinking();
    update();
    QWidget::focusInEvent(event);
}

void SlotEdit::focusOutEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // Another window or a popup takes the focus only for a while. Dropping the selection then
    // would leave the context menu's Cut and Copy with nothing to act on.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        deselect();
    StopBlinking();
    update();
    QWidget::focusOutEvent(event);
}

// ---- Mouse ----

void SlotEdit::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // Caret and selection stay as they are, so the context menu acts on what was selected before
    // the click.
    if (event->button() == Qt::RightButton)
        return;
    // mouseDoubleClickEvent starts this timer, so a press near the same place while it runs is the
    // third click.
    if (event->button() == Qt::LeftButton && tripleClickTimer_.isActive() &&
        (point - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        selectAll();
        return;
    }
    const bool mark = event->modifiers() & Qt::ShiftModifier;
    // A press on the selection may begin a drag, so nothing changes yet. If the button comes up
    // without one, mouseReleaseEvent drops the selection.
    if (!mark && event->button() == Qt::LeftButton && InSelection(point)) {
        dragArmed_ = true;
        dragStartPoint_ = point;
        return;
    }
    BeginAction();
    MoveCursor(cursorPositionAt(point), mark);
    EndAction(false);
}

void SlotEdit::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking is on, so moves arrive with no button held as well; those must not select
    // text.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    if (dragArmed_) {
        // Small movements of the hand during a click stay below this distance and do not start a
        // drag.
        if ((point - dragStartPoint_).manhattanLength() > QApplication::startDragDistance())
            StartDrag();
        return;
    }
    BeginAction();
    MoveCursor(cursorPositionAt(point), true);
    EndAction(false);
}

void SlotEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragArmed_) {
        dragArmed_ = false;
        deselect();
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only some platforms, such as X11, keep a separate clipboard for selected text; on the others
    // the rest does not apply.
    if (!clipboard->supportsSelection())
        return;
    if (event->button() == Qt::LeftButton) {
        const QString selected = selectedText();
        if (!selected.isEmpty())
            clipboard->setText(selected, QClipboard::Selection);
    } else if (event->button() == Qt::MiddleButton) {
        // The press has already moved the caret to the pointer. Dropping what is still selected
        // keeps insert from replacing it.
        deselect();
        insert(clipboard->text(QClipboard::Selection));
    }
}

void SlotEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    BeginAction();
    SelectWordAt(cursorPositionAt(point));
    EndAction(false);
    tripleClickTimer_.start(QApplication::doubleClickInterval(), this);
    tripleClickPoint_ = point;
}

// ---- Context menu ----

QMenu* SlotEdit::createStandardContextMenu() {
    // The enabled states are read once, while the menu is built, so each showing needs a new menu.
    // It is a child of this widget and lives as long, unless the caller has it deleted sooner.
    auto* menu = new QMenu(this);
    menu->setObjectName(u"qt_edit_menu"_s);
    const auto add = [&](const char* source, QKeySequence::StandardKey key, bool enabled,
                         const QString& icon, auto slot) {
        const QString shortcut = key == QKeySequence::UnknownKey ? QString() : AccelKey(key);
        QAction* action = menu->addAction(LineEditText(source) + shortcut);
        action->setEnabled(enabled);
        action->setIcon(QIcon::fromTheme(icon));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    const bool selection = hasSelectedText();
    add("&Undo", QKeySequence::Undo, isUndoAvailable(), u"edit-undo"_s, [this] { undo(); });
    add("&Redo", QKeySequence::Redo, isRedoAvailable(), u"edit-redo"_s, [this] { redo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, selection, u"edit-cut"_s, [this] { cut(); });
    add("&Copy", QKeySequence::Copy, selection, u"edit-copy"_s, [this] { copy(); });
    add("&Paste", QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(),
        u"edit-paste"_s, [this] { paste(); });
    add("Delete", QKeySequence::UnknownKey, selection, u"edit-delete"_s, [this] {
        // Checked again when the action runs: if the selection went away while the menu was open,
        // del would remove the character after the caret.
        if (hasSelectedText())
            del();
    });
    menu->addSeparator();
    const bool allSelected = state_.selStart == 0 && state_.selEnd == Length(state_.text);
    add("Select All", QKeySequence::SelectAll, !state_.text.isEmpty() && !allSelected,
        u"edit-select-all"_s, [this] { selectAll(); });
    return menu;
}

void SlotEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    // popup returns at once, so the menu cannot be deleted here and has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- Drag and drop ----

void SlotEdit::StartDrag() {
    dragArmed_ = false;
    // Start and text are kept because exec runs its own event loop, in which both text and
    // selection can change before it returns. A drop back into this widget is left out below, as
    // dropEvent has already removed the source.
    const int start = state_.selStart;
    const QString dragged = selectedText();
    auto* mime = new QMimeData;
    mime->setText(dragged);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction);
    // Moved to another place: the text leaves here, unless it changed meanwhile.
    if (action == Qt::MoveAction && drag->target() != this &&
        QStringView(state_.text).mid(start, dragged.size()) == dragged) {
        BeginAction();
        state_.selStart = start;
        state_.selEnd = start + Length(dragged);
        RemoveSelectedText();
        EndAction();
    }
}

void SlotEdit::dragEnterEvent(QDragEnterEvent* event) {
    // Without an accepted enter event no move events follow, so both go through the same test.
    dragMoveEvent(event);
}

void SlotEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasText())
        return;
    event->acceptProposedAction();
    dropCursor_ = cursorPositionAt(event->position().toPoint());
    update();
}

void SlotEdit::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
    dropCursor_ = -1;
    update();
}

void SlotEdit::dropEvent(QDropEvent* event) {
    dropCursor_ = -1;
    const QString dropped = event->mimeData()->text();
    if (dropped.isNull()) {
        event->ignore();
        update();
        return;
    }
    int at = cursorPositionAt(event->position().toPoint());
    const bool fromHere = event->source() == this;
    const bool moveHere = fromHere && event->dropAction() == Qt::MoveAction && hasSelectedText();
    // Both edges count as part of the selection, since dropping the text right before or behind
    // itself would leave it where it is.
    if (moveHere && at >= state_.selStart && at <= state_.selEnd) {
        // Dropped onto itself: nothing moves.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        update();
        return;
    }
    BeginAction();
    history_.Separate();
    if (moveHere) {
        const int start = state_.selStart;
        const int length = state_.selEnd - start;
        RemoveSelectedText();
        // The drop place was found before the removal. When "bc" in "abcdef" is dropped at 5, the
        // text becomes "adef", the place moves from 5 to 3 and the result is "adebcf".
        if (at > start)
            at -= length;
    }
    // Places the caret and clears any selection left over from a drop that is not a move, so
    // InsertAtCursor adds text without replacing some.
    MoveCursor(at, false);
    InsertAtCursor(dropped);
    // Text dragged within the field stays selected at its new place; text from elsewhere only
    // leaves the caret behind it.
    if (fromHere) {
        state_.selStart = at;
        state_.selEnd = state_.cursor;
        change_.selectionChanged = true;
    }
    event->acceptProposedAction();
    EndAction();
}

// ---- Accessibility ----

void SlotEdit::NotifyAccessibility(const Change& change, const QString& oldText) {
    if (!QAccessible::isActive())
        return;
    if (change.textChanged) {
        // Only the changed middle: what both texts share at the ends is left out.
        const QString& now = state_.text;
        // Going from "hello" to "help", the texts share 3 characters at the start and none at the
        // end, so "lo" is reported as replaced by "p" at position 3.
        qsizetype head = 0;
        const qsizetype shorter = std::min(oldText.size(), now.size());
        while (head < shorter && oldText.at(head) == now.at(head))
            ++head;
        qsizetype tail = 0;
        // The limit keeps a character from being counted at both ends. From "aa" to "aaa" the
        // start already takes 2, so the tail stays 0 and one "a" is reported as inserted at 2.
        while (tail < shorter - head &&
               oldText.at(oldText.size() - 1 - tail) == now.at(now.size() - 1 - tail))
            ++tail;
        QAccessibleTextUpdateEvent update(this, static_cast<int>(head),
                                          oldText.mid(head, oldText.size() - head - tail),
                                          now.mid(head, now.size() - head - tail));
        QAccessible::updateAccessibility(&update);
    }
    // Sent after the text event, so that a screen reader already knows the text these positions
    // refer to.
    if (change.selectionChanged) {
        QAccessibleTextSelectionEvent selection(this, selectionStart(), selectionEnd());
        selection.setCursorPosition(state_.cursor);
        QAccessible::updateAccessibility(&selection);
    }
    if (change.oldCursor != state_.cursor) {
        QAccessibleTextCursorEvent cursor(this, state_.cursor);
        QAccessible::updateAccessibility(&cursor);
    }
}
