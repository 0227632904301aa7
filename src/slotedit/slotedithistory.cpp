/*
 * Replays recorded edits backwards or forwards on a SlotEditState, rewriting its text, caret and
 * selection in place. undoState_ counts the commands now applied: those below it can be undone,
 * those from it on can be redone. Add drops the redoable ones, then grows the last command or
 * appends a new one. Undo and Redo walk command by command until a rule on two neighbouring kinds
 * ends the step.
 */
#include "slotedithistory.h"

#include "sloteditcontrol.h"

namespace {

using Kind = SlotEditHistory::Kind;

// Relies on the enum's order: the selection kinds come last, so a kind added after them would
// count as one too.
bool IsSelectionKind(Kind kind) {
    return kind >= Kind::RemoveSelection;
}

// Undo goes on past `done` into `next` (the command below it) while both belong to
// one step.
bool UndoStopsBetween(Kind done, Kind next) {
    // With Select, DeleteSelection, Insert recorded, undo starts at Insert and runs down through
    // both. Once it has undone Select, only a Separator below stops it.
    return next != done && !IsSelectionKind(next) &&
           (!IsSelectionKind(done) || next == Kind::Separator);
}

bool RedoStopsBetween(Kind done, Kind next) {
    // Insert before Separator does not stop, but Separator before Insert does, so redo ends past
    // the boundary, with the caret recorded there.
    return next != done && !IsSelectionKind(done) && next != Kind::Separator &&
           (!IsSelectionKind(next) || done == Kind::Separator);
}

void Deselect(SlotEditState& state) {
    state.selStart = state.selEnd = 0;
}

void UndoOne(const SlotEditHistory::Command& command, SlotEditState& state) {
    const int length = static_cast<int>(command.text.size());
    switch (command.kind) {
    case Kind::Insert:
        state.text.remove(command.pos, length);
        state.cursor = command.pos;
        break;
    case Kind::Select:
        state.selStart = command.selStart;
        state.selEnd = command.selEnd;
        state.cursor = command.cursor;
        break;
    case Kind::Remove:
    case Kind::RemoveSelection:
    case Kind::DeleteSelection:
        state.text.insert(command.pos, command.text);
        state.cursor = command.pos + length;
        break;
    case Kind::Delete:
        state.text.insert(command.pos, command.text);
        // A forward deletion left the caret before the text, so it stays there; the removals above
        // put it after.
        state.cursor = command.pos;
        break;
    case Kind::Separator:
        break;
    }
}

void RedoOne(const SlotEditHistory::Command& command, SlotEditState& state) {
    switch (command.kind) {
    case Kind::Insert:
        state.text.insert(command.pos, command.text);
        state.cursor = command.pos + static_cast<int>(command.text.size());
        break;
    case Kind::Remove:
    case Kind::Delete:
    case Kind::RemoveSelection:
    case Kind::DeleteSelection:
        state.text.remove(command.pos, command.text.size());
        state.cursor = command.pos;
        // A Select replayed just before may have set a range over the text now gone.
        Deselect(state);
        break;
    case Kind::Select:
    case Kind::Separator:
        state.selStart = command.selStart;
        state.selEnd = command.selEnd;
        state.cursor = command.cursor;
        break;
    }
}

} // namespace

void SlotEditHistory::Clear() {
    commands_.clear();
    undoState_ = 0;
    separatorPending_ = false;
}

bool SlotEditHistory::ExtendsLast(const Command& command) const {
    if (separatorPending_ || undoState_ == 0)
        return false;
    const Command& last = commands_[undoState_ - 1];
    if (last.kind != command.kind)
        return false;
    switch (command.kind) {
    case Kind::Insert:
        return last.pos + last.text.size() == command.pos;
    case Kind::Remove:
        // Backspaces run leftwards: after "b" left from 4, "a" leaves from 3, and 3 + 1 == 4. Add
        // then keeps "ab" at 3.
        return command.pos + command.text.size() == last.pos;
    case Kind::Delete:
        return command.pos == last.pos;
    default:
        return false;
    }
}

void SlotEditHistory::Add(Command command, int caret, int selStart, int selEnd) {
    // Cuts off what was undone, so back() is the last applied command from here on.
    commands_.resize(undoState_);
    if (ExtendsLast(command)) {
        Command& last = commands_.back();
        if (command.kind == Kind::Remove) {
            last.text.prepend(command.text);
            last.pos = command.pos;
        } else {
            last.text.append(command.text);
        }
        return;
    }
    // No boundary is stored at the bottom of the history, nor a second in a row, as when an undo
    // has stopped just above one.
    if (separatorPending_ && undoState_ > 0 && commands_.back().kind != Kind::Separator)
        commands_.push_back({Kind::Separator, caret, {}, caret, selStart, selEnd});
    separatorPending_ = false;
    commands_.push_back(std::move(command));
    undoState_ = static_cast<int>(commands_.size());
}

void SlotEditHistory::Undo(SlotEditState& state) {
    if (!CanUndo())
        return;
    Deselect(state);
    while (undoState_ > 0) {
        const Command& done = commands_[--undoState_];
        UndoOne(done, state);
        // A Separator changes nothing by itself, so the same call goes on to the step below it.
        if (done.kind == Kind::Separator)
            continue;
        if (undoState_ > 0 && UndoStopsBetween(done.kind, commands_[undoState_ - 1].kind))
            break;
    }
}

void SlotEditHistory::Redo(SlotEditState& state) {
    if (!CanRedo())
        return;
    Deselect(state);
    const int size = static_cast<int>(commands_.size());
    while (undoState_ < size) {
        const Command& done = commands_[undoState_++];
        RedoOne(done, state);
        if (undoState_ < size && RedoStopsBetween(done.kind, commands_[undoState_].kind))
            break;
    }
}
