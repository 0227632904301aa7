#include "slotedit.h"

#include "sloteditaccessible.h"
#include "slotedittext.h"

#include <QGuiApplication>
#include <algorithm>

using Kind = SlotEditHistory::Kind;
using namespace SlotEditText;

SlotEdit::SlotEdit(QWidget* parent) : QWidget(parent) {
    SlotEditAccessible::InstallFactory();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
    setBackgroundRole(QPalette::Base);
    setAttribute(Qt::WA_KeyCompression);
    setMouseTracking(true);
    setAcceptDrops(true);
    setCursor(Qt::IBeamCursor);
}

SlotEdit::~SlotEdit() = default;

// ---- Public editing calls ----

void SlotEdit::setText(const QString& text) {
    const QString oldText = state_.text;
    const int oldCursor = state_.cursor;
    const bool hadSelection = hasSelectedText();
    if (hasFocus() && !preedit_.isEmpty())
        QGuiApplication::inputMethod()->reset();
    preedit_.clear();
    preeditFormats_.clear();
    state_ = SlotEditState{text, 0, 0, 0};
    history_.Clear();
    scrollChar_ = 0;
    scrollPx_ = 0;
    InvalidateLayout();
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
    BeginAction();
    state_.selStart = 0;
    state_.selEnd = Length(state_.text);
    RemoveSelectedText();
    history_.Separate();
    EndAction(false);
}

void SlotEdit::setCursorPosition(int position) {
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

int SlotEdit::selectionStart() const {
    return hasSelectedText() ? state_.selStart : -1;
}

int SlotEdit::selectionEnd() const {
    return hasSelectedText() ? state_.selEnd : -1;
}

int SlotEdit::selectionLength() const {
    return hasSelectedText() ? state_.selEnd - state_.selStart : -1;
}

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
    state_.selStart = state_.selEnd = state_.cursor = 0;
    MoveCursor(Length(state_.text), true);
    EndAction(false);
}

void SlotEdit::deselect() {
    BeginAction();
    change_.selectionChanged = state_.selEnd > state_.selStart;
    state_.selStart = state_.selEnd = 0;
    EndAction(false);
}

void SlotEdit::cursorForward(bool mark, int steps) {
    BeginAction();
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
        const int next = StepCursor(state_.text, state_.cursor, true, QTextLayout::SkipCharacters);
        RemoveAt(state_.cursor, next - state_.cursor, Kind::Delete);
    }
    EndAction();
}

void SlotEdit::cut() {
    if (!hasSelectedText())
        return;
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
    if (pasted.isEmpty() && !hasSelectedText())
        return;
    history_.Separate();
    insert(pasted);
    history_.Separate();
}

void SlotEdit::undo() {
    DropPreedit();
    BeginAction();
    history_.Separate();
    history_.Undo(state_);
    change_.textChanged = change_.selectionChanged = true;
    InvalidateLayout();
    EndAction();
}

void SlotEdit::redo() {
    DropPreedit();
    BeginAction();
    history_.Redo(state_);
    change_.textChanged = change_.selectionChanged = true;
    InvalidateLayout();
    EndAction();
}

// ---- Editing steps ----

void SlotEdit::BeginAction() {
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
    inAction_ = false;
    const Change change = change_;
    QString oldText;
    std::swap(oldText, oldText_);
    state_.cursor = std::clamp(state_.cursor, 0, Length(state_.text));
    cursorVisible_ = hasFocus();
    if (hasFocus())
        StartBlinking();
    update();
    updateMicroFocus();
    NotifyAccessibility(change, oldText);
    if (change.textChanged) {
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
    CommitPreedit();
    if (position != state_.cursor)
        history_.Separate();
    if (mark) {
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
    if (!(state_.selStart < state_.selEnd && state_.selEnd <= Length(state_.text)))
        return;
    history_.Separate();
    const SlotEditState& s = state_;
    history_.Add({Kind::Select, s.cursor, {}, s.cursor, s.selStart, s.selEnd}, s.cursor, s.selStart,
                 s.selEnd);
    const Kind kind = (s.selStart <= s.cursor && s.cursor < s.selEnd) ? Kind::DeleteSelection
                                                                      : Kind::RemoveSelection;
    const int start = state_.selStart;
    const int length = state_.selEnd - start;
    const int cursor = state_.cursor;
    history_.Add({kind, start, state_.text.mid(start, length), cursor, 0, 0}, cursor);
    state_.text.remove(start, length);
    if (cursor > start)
        state_.cursor -= std::min(cursor, start + length) - start;
    state_.selStart = state_.selEnd = 0;
    change_.selectionChanged = true;
    TextReplaced(start, length, 0);
}

void SlotEdit::InsertAtCursor(const QString& text) {
    if (text.isEmpty())
        return;
    const int at = state_.cursor;
    // A step boundary keeps the caret as it stands after the first character.
    history_.Add({Kind::Insert, at, text, at, 0, 0}, at + 1, state_.selStart, state_.selEnd);
    // Into an empty box the text is shared, not copied: a big paste costs nothing more.
    if (state_.text.isEmpty())
        state_.text = text;
    else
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

// Keeps the view on the same characters after an edit. Text inserted right at the view's
// left edge stays in view, with the caret after it.
void SlotEdit::TextReplaced(int position, int removed, int inserted) {
    change_.textChanged = true;
    const int end = position + removed;
    if (scrollChar_ > end || (removed > 0 && scrollChar_ == end)) {
        scrollChar_ += inserted - removed;
    } else if (scrollChar_ > position) {
        scrollChar_ = position;
        scrollPx_ = 0;
    }
    InvalidateLayout();
}

void SlotEdit::SelectWordAt(int position) {
    const int size = Length(state_.text);
    const int next = std::min(position + 1, size);
    const int start = StepCursor(state_.text, next, false, QTextLayout::SkipWords);
    MoveCursor(start, false);
    int end = StepCursor(state_.text, start, true, QTextLayout::SkipWords);
    while (end > position && end > 0 && state_.text.at(end - 1).isSpace())
        --end;
    MoveCursor(end, true);
}

void SlotEdit::CommitPreedit() {
    if (preedit_.isEmpty())
        return;
    QGuiApplication::inputMethod()->commit();
    if (preedit_.isEmpty())
        return;
    preedit_.clear();
    preeditCursor_ = 0;
    preeditFormats_.clear();
    InvalidateLayout();
}

// Ends a composition without committing it: the input method forgets it too, so it never
// comes back as text later.
void SlotEdit::DropPreedit() {
    if (preedit_.isEmpty())
        return;
    if (hasFocus())
        QGuiApplication::inputMethod()->reset();
    preedit_.clear();
    preeditCursor_ = 0;
    preeditFormats_.clear();
    InvalidateLayout();
    update();
}

// Where a mouse action at `point` lands once the composition is over. The position is
// read from the text as shown, composition included, and the input method is asked to
// commit before anything moves; positions after the composition then shift by what the
// commit put in its place, and one on the composition stays within the committed text.
int SlotEdit::PositionAfterComposition(const QPoint& point) {
    if (preedit_.isEmpty())
        return cursorPositionAt(point);
    const int shown = ShownPositionAt(point);
    const int start = state_.cursor;
    const int composed = Length(preedit_);
    const int sizeBefore = Length(state_.text);
    CommitPreedit();
    const int committed = Length(state_.text) - sizeBefore;
    if (shown <= start)
        return shown;
    if (shown >= start + composed)
        return std::clamp(shown - composed + committed, 0, Length(state_.text));
    return std::clamp(shown, start, start + committed);
}
