/*
 * Holds a slot editor's text, caret, selection and input-method composition, and carries out the
 * editing operations on them. An operation records the old caret in a SlotEditChange, works
 * through shared steps such as Move, RemoveSelected and InsertAtCursor, and returns the change so
 * that the caller knows what to update. The steps that edit the text add to the undo history
 * first, while the old text and caret still stand. The composition is kept in preedit_, outside
 * the text and shown at the caret, so Move and SetSelection commit it before they touch the caret.
 */
#include "sloteditcontrol.h"

#include "slotedittext.h"

#include <QInputMethodEvent>
#include <QTextCharFormat>
#include <algorithm>

using Kind = SlotEditHistory::Kind;
using namespace SlotEditText;

// oldCursor is left alone, so a merged change keeps the caret from before the first operation.
// Replacements are appended in order, because the positions of later ones refer to the text that
// earlier ones left.
SlotEditChange& SlotEditChange::operator|=(const SlotEditChange& later) {
    textChanged |= later.textChanged;
    selectionChanged |= later.selectionChanged;
    compositionChanged |= later.compositionChanged;
    edited |= later.edited;
    newText |= later.newText;
    replacements.insert(replacements.end(), later.replacements.begin(), later.replacements.end());
    return *this;
}

SlotEditControl::SlotEditControl(std::function<void()> commitComposition)
    : commitComposition_(std::move(commitComposition)) {}

// ---- Reading ----

bool SlotEditControl::HasSelection() const {
    return !state_.text.isEmpty() && state_.selEnd > state_.selStart;
}

int SlotEditControl::SelectionStart() const {
    return HasSelection() ? state_.selStart : -1;
}

int SlotEditControl::SelectionEnd() const {
    return HasSelection() ? state_.selEnd : -1;
}

QString SlotEditControl::SelectedText() const {
    return HasSelection() ? state_.text.mid(state_.selStart, state_.selEnd - state_.selStart)
                          : QString();
}

int SlotEditControl::Anchor() const {
    // The anchor is not stored: it is the end of the selection where the caret is not. With 3 to 7
    // selected and the caret at 3, it is 7.
    if (!HasSelection())
        return state_.cursor;
    return state_.selStart == state_.cursor ? state_.selEnd : state_.selStart;
}

bool SlotEditControl::AllSelected() const {
    // An empty text counts as all selected, since both ends are then 0.
    return state_.selStart == 0 && state_.selEnd == Size();
}

int SlotEditControl::OnComposition(int shown) const {
    // Shown positions count the composition in at the caret. With the caret at 4 and a composition
    // of 3, positions 4 to 7 give offsets 0 to 3, both edges included, and others give -1.
    const int at = shown - state_.cursor;
    return Composing() && at >= 0 && at <= Length(preedit_) ? at : -1;
}

// ---- Operations ----

SlotEditChange SlotEditControl::Begin() const {
    SlotEditChange change;
    change.oldCursor = state_.cursor;
    return change;
}

SlotEditChange SlotEditControl::SetText(const QString& text) {
    SlotEditChange change = Begin();
    // These three compare with the old state, so they must be read before it is replaced below.
    change.textChanged = state_.text != text;
    change.selectionChanged = HasSelection();
    change.compositionChanged = Composing();
    change.newText = true;
    preedit_.clear();
    preeditFormats_.clear();
    state_ = SlotEditState{text, 0, 0, 0};
    // The recorded steps hold positions in the old text and cannot be applied to the new one, so
    // SetText cannot be undone.
    history_.Clear();
    return change;
}

SlotEditChange SlotEditControl::Clear() {
    SlotEditChange change = Begin();
    // Selecting everything and removing it goes through the history, so unlike SetText this can be
    // undone. An empty text gives RemoveSelected nothing to do.
    state_.selStart = 0;
    state_.selEnd = Size();
    RemoveSelected(change);
    history_.Separate();
    return change;
}

SlotEditChange SlotEditControl::MoveTo(int position, bool mark) {
    SlotEditChange change = Begin();
    Move(change, std::clamp(position, 0, Size()), mark);
    return change;
}

SlotEditChange SlotEditControl::SetSelection(int start, int length) {
    SlotEditChange change = Begin();
    // A start outside the text changes nothing and leaves the composition alone; the other end is
    // clamped instead.
    if (start < 0 || start > Size())
        return change;
    CommitComposition(change);
    // Read after the commit, which may have lengthened the text.
    const int size = Size();
    // The sign of the length decides the caret's side: start 5 with length 3 selects 5 to 8 with
    // the caret at 8, and length -3 selects 2 to 5 with the caret at 2. Zero drops the selection
    // and just places the caret.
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
    change.selectionChanged = true;
    return change;
}

SlotEditChange SlotEditControl::SelectAll() {
    SlotEditChange change = Begin();
    // With everything at 0, Anchor gives 0, so marking to the end selects the whole text and
    // leaves the caret after it.
    state_.selStart = state_.selEnd = state_.cursor = 0;
    Move(change, Size(), true);
    return change;
}

SlotEditChange SlotEditControl::Deselect() {
    SlotEditChange change = Begin();
    change.selectionChanged = state_.selEnd > state_.selStart;
    state_.selStart = state_.selEnd = 0;
    return change;
}

SlotEditChange SlotEditControl::SelectWordAt(int position) {
    SlotEditChange change = Begin();
    // Stepping back from one past `position` finds the start of the word even when `position` is
    // its first character: in "ab cd", position 3 steps back from 4 to 3 and not to the word
    // before.
    const int next = std::min(position + 1, Size());
    const int start = StepCursor(state_.text, next, false, QTextLayout::SkipWords);
    Move(change, start, false);
    int end = StepCursor(state_.text, start, true, QTextLayout::SkipWords);
    // A word step also passes the spaces behind the word. In "ab cd" from 0 it reaches 3, and
    // trimming brings the end back to 2. Trimming stops at `position`.
    while (end > position && end > 0 && state_.text.at(end - 1).isSpace())
        --end;
    Move(change, end, true);
    return change;
}

SlotEditChange SlotEditControl::Insert(const QString& text) {
    SlotEditChange change = Begin();
    RemoveSelected(change);
    InsertAtCursor(change, text);
    change.edited = true;
    return change;
}

SlotEditChange SlotEditControl::Paste(const QString& text) {
    if (text.isEmpty() && !HasSelection())
        return Begin();
    // Separating before and after makes the paste an undo step of its own, not joined to typing on
    // either side.
    history_.Separate();
    SlotEditChange change = Insert(text);
    history_.Separate();
    return change;
}

SlotEditChange SlotEditControl::Backspace() {
    SlotEditChange change = Begin();
    change.edited = true;
    if (HasSelection()) {
        RemoveSelected(change);
    } else if (state_.cursor > 0) {
        // One code point, a whole surrogate pair at once.
        int from = state_.cursor - 1;
        // Both halves are checked, so an unpaired low surrogate is removed by itself.
        if (from > 0 && state_.text.at(from).isLowSurrogate() &&
            state_.text.at(from - 1).isHighSurrogate())
            --from;
        RemoveAt(change, from, state_.cursor - from, Kind::Remove);
    }
    return change;
}

SlotEditChange SlotEditControl::Delete() {
    SlotEditChange change = Begin();
    change.edited = true;
    if (HasSelection()) {
        RemoveSelected(change);
    } else if (state_.cursor < Size()) {
        // Delete takes a whole cursor step, where Backspace takes one code point: before an "e"
        // with a combining accent it removes both, while Backspace after them removes just the
        // accent.
        const int next = StepCursor(state_.text, state_.cursor, true, QTextLayout::SkipCharacters);
        RemoveAt(change, state_.cursor, next - state_.cursor, Kind::Delete);
    }
    return change;
}

SlotEditChange SlotEditControl::DeleteSelection() {
    // Without a selection, Delete would remove the character after the caret.
    if (!HasSelection())
        return Begin();
    SlotEditChange change = Delete();
    history_.Separate();
    return change;
}

SlotEditChange SlotEditControl::DeleteWord(bool forward) {
    SlotEditChange change = Begin();
    if (!HasSelection())
        Move(change, StepCursor(state_.text, state_.cursor, forward, QTextLayout::SkipWords), true);
    // At the edge of the text the step selects nothing. Without this check, deleting a word
    // backward from position 0 would remove the character after the caret.
    if (HasSelection())
        change |= Delete();
    return change;
}

SlotEditChange SlotEditControl::Remove(int start, int length) {
    SlotEditChange change = Begin();
    // Makes the range the selection in order to reuse RemoveSelected, so the selection that stood
    // before is given up.
    state_.selStart = start;
    state_.selEnd = start + length;
    RemoveSelected(change);
    change.edited = true;
    return change;
}

SlotEditChange SlotEditControl::Undo() {
    SlotEditChange change = DropComposition();
    if (!CanUndo())
        return change;
    history_.Undo(state_);
    KeepCursorOnText();
    // history_ changes the text itself, so no entry goes into `replacements`; that list alone does
    // not tell a caller what an undo did.
    change.textChanged = change.selectionChanged = change.edited = true;
    return change;
}

SlotEditChange SlotEditControl::Redo() {
    SlotEditChange change = DropComposition();
    if (!CanRedo())
        return change;
    history_.Redo(state_);
    KeepCursorOnText();
    change.textChanged = change.selectionChanged = change.edited = true;
    return change;
}

SlotEditChange SlotEditControl::ApplyInputMethod(const QInputMethodEvent& event, int base) {
    SlotEditChange change = Begin();
    // An event that merely moves the caret within the same composition is not input, and must not
    // delete the selection.
    const bool gettingInput = !event.commitString().isEmpty() ||
                              event.preeditString() != preedit_ || event.replacementLength() > 0;
    if (gettingInput)
        RemoveSelected(change);
    const int size = Size();
    const int replaceFrom = std::clamp(state_.cursor + event.replacementStart(), 0, size);
    // Used when nothing is committed: the caret moves left by the part of the replaced range
    // before it. With the caret at 10, a replacement start of -3 and a length of 2, characters 7
    // and 8 go and the caret ends at 10 - min(3, 2) = 8.
    int after = state_.cursor;
    if (event.replacementStart() <= 0)
        after += Length(event.commitString()) -
                 std::min(-event.replacementStart(), event.replacementLength());
    state_.cursor = replaceFrom;
    if (event.replacementLength() > 0) {
        state_.selStart = replaceFrom;
        state_.selEnd = std::min(size, replaceFrom + event.replacementLength());
        RemoveSelected(change);
    }
    if (!event.commitString().isEmpty())
        InsertAtCursor(change, event.commitString());
    else
        state_.cursor = std::clamp(after, 0, Size());
    // Comes after the edits above, because Selection attributes are clamped to the text as it now
    // stands.
    ApplyInputMethodAttributes(change, event, base);
    change.edited = gettingInput;
    change.compositionChanged = true;
    return change;
}

void SlotEditControl::ApplyInputMethodAttributes(SlotEditChange& change,
                                                 const QInputMethodEvent& event, int base) {
    const int size = Size();
    for (const QInputMethodEvent::Attribute& a : event.attributes()) {
        if (a.type != QInputMethodEvent::Selection)
            continue;
        state_.cursor = std::clamp(base + a.start + a.length, 0, size);
        if (a.length != 0) {
            state_.selStart = std::clamp(base + a.start, 0, size);
            state_.selEnd = state_.cursor;
            // A negative length puts the caret before the start. Base 0, start 6 and length -2
            // give the caret 4 and the ends 6 and 4, which are swapped to keep selStart the
            // smaller.
            if (state_.selEnd < state_.selStart)
                std::swap(state_.selStart, state_.selEnd);
            change.selectionChanged = true;
        } else {
            change.selectionChanged |= state_.selStart != state_.selEnd;
            state_.selStart = state_.selEnd = 0;
        }
    }
    preedit_ = event.preeditString();
    // Defaults for an event without a Cursor attribute: the caret is shown at the composition's
    // end. A Cursor attribute of length 0 hides it.
    preeditCursor_ = Length(preedit_);
    hideCursor_ = false;
    preeditFormats_.clear();
    for (const QInputMethodEvent::Attribute& a : event.attributes()) {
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

SlotEditChange SlotEditControl::Drop(int at, const QString& text, bool fromHere, bool move) {
    SlotEditChange change = Begin();
    history_.Separate();
    if (move && HasSelection()) {
        // RemoveSelected resets the selection, so its start and length are kept for shifting the
        // drop point: moving 2 to 5 to position 9 inserts at 6.
        const int start = state_.selStart;
        const int length = state_.selEnd - start;
        RemoveSelected(change);
        if (at > start)
            at -= length;
    }
    Move(change, std::clamp(at, 0, Size()), false);
    // Read after Move, which clamps the position, so the selection below covers the dropped text
    // where it really went.
    const int from = state_.cursor;
    InsertAtCursor(change, text);
    if (fromHere) {
        state_.selStart = from;
        state_.selEnd = state_.cursor;
        change.selectionChanged = true;
    }
    change.edited = true;
    return change;
}

// Discards the composition without putting it into the text; CommitComposition is the step that
// offers it for committing first.
SlotEditChange SlotEditControl::DropComposition() {
    SlotEditChange change = Begin();
    if (!Composing())
        return change;
    preedit_.clear();
    preeditCursor_ = 0;
    preeditFormats_.clear();
    change.compositionChanged = true;
    return change;
}

SlotEditLanding SlotEditControl::CommitForPointer(int shown) {
    SlotEditLanding landing{std::clamp(shown, 0, Size()), OnComposition(shown) >= 0, Begin()};
    if (!Composing())
        return landing;
    // Measured before the commit, which changes all three.
    const int start = state_.cursor;
    const int composed = Length(preedit_);
    const int sizeBefore = Size();
    CommitComposition(landing.change);
    // The commit came as its own change, told on its own.
    landing.change.oldCursor = state_.cursor;
    const int committed = Size() - sizeBefore;
    // With the caret at 4, a composition of 3 and 2 characters committed, shown position 3 stays
    // 3, and 9 becomes 9 - 3 + 2 = 8. A position inside the composition, such as 6, is held
    // between 4 and 6, the bounds of the committed text.
    if (shown <= start)
        landing.position = shown;
    else if (shown >= start + composed)
        landing.position = std::clamp(shown - composed + committed, 0, Size());
    else
        landing.position = std::clamp(shown, start, start + committed);
    return landing;
}

// ---- Steps ----

// A step boundary can keep the caret one past the text it restores (after the first
// character of a paste at the end); the caret stays on the text.
void SlotEditControl::KeepCursorOnText() {
    state_.cursor = std::clamp(state_.cursor, 0, Size());
}

void SlotEditControl::CommitComposition(SlotEditChange& change) {
    if (!Composing())
        return;
    // The callback runs while the composition is still held, and may change the text and the
    // caret, so sizes read before this call can be out of date. Whatever composition is left
    // afterwards is dropped.
    if (commitComposition_)
        commitComposition_();
    change |= DropComposition();
}

void SlotEditControl::Move(SlotEditChange& change, int position, bool mark) {
    CommitComposition(change);
    position = std::clamp(position, 0, Size());
    // Moving the caret ends the current undo step, so typing in two places is not undone together.
    if (position != state_.cursor)
        history_.Separate();
    if (mark) {
        // Anchor depends on the caret, so it is read before the caret moves. With 3 to 7 selected
        // and the caret at 7, marking to 1 keeps the anchor 3 and selects 1 to 3.
        const int anchor = Anchor();
        state_.selStart = std::min(anchor, position);
        state_.selEnd = std::max(anchor, position);
        change.selectionChanged = true;
    } else if (state_.selEnd > state_.selStart) {
        state_.selStart = state_.selEnd = 0;
        change.selectionChanged = true;
    }
    state_.cursor = position;
}

void SlotEditControl::RemoveSelected(SlotEditChange& change) {
    // Turns away an empty range and one that ends past the text, so callers need not check for a
    // selection first.
    if (!(state_.selStart < state_.selEnd && state_.selEnd <= Size()))
        return;
    history_.Separate();
    const SlotEditState& s = state_;
    // The selection and caret are recorded ahead of the removal, while they still stand.
    history_.Add({Kind::Select, s.cursor, {}, s.cursor, s.selStart, s.selEnd}, s.cursor, s.selStart,
                 s.selEnd);
    // The kind records where the caret was: from the range's start up to but not including its
    // end, or elsewhere.
    const Kind kind = (s.selStart <= s.cursor && s.cursor < s.selEnd) ? Kind::DeleteSelection
                                                                      : Kind::RemoveSelection;
    const int start = state_.selStart;
    const int length = state_.selEnd - start;
    const int cursor = state_.cursor;
    history_.Add({kind, start, state_.text.mid(start, length), cursor, 0, 0}, cursor);
    state_.text.remove(start, length);
    // The caret moves left by the removed text that lay before it. Removing 2 to 5 takes a caret
    // at 8 to 5, and one at 4 to 2.
    if (cursor > start)
        state_.cursor -= std::min(cursor, start + length) - start;
    state_.selStart = state_.selEnd = 0;
    change.selectionChanged = true;
    Replaced(change, start, length, 0);
}

// Leaves any selection alone, so callers deal with it beforehand. The caret ends up after the
// inserted text.
void SlotEditControl::InsertAtCursor(SlotEditChange& change, const QString& text) {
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
    Replaced(change, at, 0, Length(text));
}

void SlotEditControl::RemoveAt(SlotEditChange& change, int position, int length, Kind kind) {
    if (length <= 0)
        return;
    // A step boundary keeps the caret at the last character removed: Backspace steps
    // onto it before removing it, Delete removes it in place.
    const int caret = kind == Kind::Remove ? position + length - 1 : position;
    // Recorded before the removal, since it needs the characters themselves. For Backspace over a
    // surrogate pair with the caret at 5, position is 3, length is 2 and the kept caret is 4,
    // while the caret itself goes to 3.
    history_.Add({kind, position, state_.text.mid(position, length), state_.cursor, 0, 0}, caret,
                 state_.selStart, state_.selEnd);
    state_.text.remove(position, length);
    state_.cursor = position;
    Replaced(change, position, length, 0);
}

// The steps that edit the text report here once per edit, in order. Typing one character over a
// selection of 3 at position 2 gives {2, 3, 0} and then {2, 0, 1}.
void SlotEditControl::Replaced(SlotEditChange& change, int position, int removed, int inserted) {
    change.textChanged = true;
    change.replacements.push_back({position, removed, inserted});
}
