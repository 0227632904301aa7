#pragma once

#include <QString>
#include <vector>

struct SlotEditState;

// Undo and redo for a one-line editor, grouped as a line edit groups them: a run of typed
// characters, of Backspaces or of Deletes is one step; a caret move or a paste starts a
// new step (an undo does not: typing after it joins the step before, unless the caret
// moved); removing a selection and typing over it is one step that brings the selection
// back. Runs are kept as one command each, so a paste of a megabyte is one
// entry, not a million.
class SlotEditHistory {
public:
    enum class Kind { Separator, Insert, Remove, Delete, RemoveSelection, DeleteSelection, Select };

    // One edit. Insert: `text` went in at `pos`. Remove (Backspace), Delete and the two
    // selection removals: `text` left from `pos`. Select and Separator: the caret and
    // selection at that moment.
    struct Command {
        Kind kind = Kind::Separator;
        int pos = 0;
        QString text;
        int cursor = 0;
        int selStart = 0;
        int selEnd = 0;
    };

    // The next command starts a new step.
    void Separate() { separatorPending_ = true; }
    void Clear();
    // Records an edit already made. When it starts a new step, the step boundary keeps
    // `caret` (the caret as the edit began moving it) and the selection, for redo.
    void Add(Command command, int caret, int selStart = 0, int selEnd = 0);

    bool CanUndo() const { return undoState_ > 0; }
    bool CanRedo() const { return undoState_ < static_cast<int>(commands_.size()); }
    void Undo(SlotEditState& state);
    void Redo(SlotEditState& state);

private:
    bool ExtendsLast(const Command& command) const;

    std::vector<Command> commands_;
    int undoState_ = 0;
    bool separatorPending_ = false;
};
