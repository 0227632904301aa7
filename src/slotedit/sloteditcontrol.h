#pragma once

#include "slotedithistory.h"

#include <QList>
#include <QString>
#include <QTextLayout>
#include <functional>
#include <vector>

class QInputMethodEvent;

// The text, caret and selection of a slot editor: what an undo or redo step changes.
// The selection is [selStart, selEnd); it is empty when selEnd <= selStart.
struct SlotEditState {
    QString text;
    int cursor = 0;
    int selStart = 0;
    int selEnd = 0;
};

// One edit of the text: `removed` characters at `position` gave way to `inserted` ones.
struct SlotEditReplacement {
    int position = 0;
    int removed = 0;
    int inserted = 0;
};

// What an operation of the line control changed, for the widget to show and tell.
struct SlotEditChange {
    int oldCursor = 0;
    bool textChanged = false;
    bool selectionChanged = false;
    bool compositionChanged = false;
    bool edited = false;  // by the user, not by the program (textEdited)
    bool newText = false; // a new text altogether: the view goes to its start
    std::vector<SlotEditReplacement> replacements;

    // Adds what a later operation of the same action changed.
    SlotEditChange& operator|=(const SlotEditChange& later);
};

// Where a mouse action lands once a composition is committed.
struct SlotEditLanding {
    int position = 0;
    bool onComposition = false; // it was on the composing text
    SlotEditChange change;      // the composition ended
};

// The editing of a one-line text box without the widget: text, caret, selection, the
// input method's composition and the undo history. Each operation returns what it
// changed. Positions are UTF-16 offsets; no operation copies the whole text unless it
// must, so a megabyte edits as fast as a word.
class SlotEditControl {
public:
    // `commitComposition` asks the input method to commit what it composes; its answer
    // comes back through ApplyInputMethod before the call returns, or never.
    explicit SlotEditControl(std::function<void()> commitComposition = {});

    const QString& Text() const { return state_.text; }
    int Cursor() const { return state_.cursor; }
    int Size() const { return static_cast<int>(state_.text.size()); }
    bool HasSelection() const;
    // -1 without a selection.
    int SelectionStart() const;
    int SelectionEnd() const;
    QString SelectedText() const;
    // The end of the selection the caret is not at (the caret without a selection).
    int Anchor() const;
    bool AllSelected() const;
    bool CanUndo() const { return history_.CanUndo(); }
    bool CanRedo() const { return history_.CanRedo(); }

    // The composition shows at the caret and is not part of the text.
    bool Composing() const { return !preedit_.isEmpty(); }
    const QString& Preedit() const { return preedit_; }
    int PreeditCursor() const { return preeditCursor_; }
    bool CaretHidden() const { return hideCursor_; }
    const QList<QTextLayout::FormatRange>& PreeditFormats() const { return preeditFormats_; }

    // A new text without an undo step, the caret at its start.
    [[nodiscard]] SlotEditChange SetText(const QString& text);
    // Empties the text as an undoable step.
    [[nodiscard]] SlotEditChange Clear();
    // Moves the caret, extending the selection when `mark` is set.
    [[nodiscard]] SlotEditChange MoveTo(int position, bool mark);
    [[nodiscard]] SlotEditChange SetSelection(int start, int length);
    [[nodiscard]] SlotEditChange SelectAll();
    [[nodiscard]] SlotEditChange Deselect();
    [[nodiscard]] SlotEditChange SelectWordAt(int position);
    // Replaces the selection with `text`, as typing does.
    [[nodiscard]] SlotEditChange Insert(const QString& text);
    // Replaces the selection with `text` as an undo step of its own.
    [[nodiscard]] SlotEditChange Paste(const QString& text);
    [[nodiscard]] SlotEditChange Backspace();
    [[nodiscard]] SlotEditChange Delete();
    // Deletes the selection as an undo step of its own, as the menu's Delete does.
    [[nodiscard]] SlotEditChange DeleteSelection();
    // Deletes the selection, or else from the caret to the next or previous word stop.
    [[nodiscard]] SlotEditChange DeleteWord(bool forward);
    // Removes `length` characters at `start` (a selection dragged away).
    [[nodiscard]] SlotEditChange Remove(int start, int length);
    // Undo and redo drop a composition; the caller resets the input method first.
    [[nodiscard]] SlotEditChange Undo();
    [[nodiscard]] SlotEditChange Redo();
    // `base` is where the text given to the input method starts.
    [[nodiscard]] SlotEditChange ApplyInputMethod(const QInputMethodEvent& event, int base);
    // Inserts dropped text at `at` as an undo step of its own. A move from this box takes
    // the selection away first; text dragged from here ends selected.
    [[nodiscard]] SlotEditChange Drop(int at, const QString& text, bool fromHere, bool move);
    // Ends a composition without committing it.
    [[nodiscard]] SlotEditChange DropComposition();
    // Commits the composition for a mouse action at `shown`, a position in the text as
    // shown (the composition counted in), and tells where the action lands afterwards:
    // positions after the composition shift by what the commit put in its place, one on
    // it stays within the committed text.
    [[nodiscard]] SlotEditLanding CommitForPointer(int shown);
    // Where `shown`, a position in the text as shown, lies in the composition: -1 off it.
    int OnComposition(int shown) const;

private:
    SlotEditChange Begin() const;
    void CommitComposition(SlotEditChange& change);
    void KeepCursorOnText();
    void Move(SlotEditChange& change, int position, bool mark);
    void RemoveSelected(SlotEditChange& change);
    void InsertAtCursor(SlotEditChange& change, const QString& text);
    void RemoveAt(SlotEditChange& change, int position, int length, SlotEditHistory::Kind kind);
    void ApplyInputMethodAttributes(SlotEditChange& change, const QInputMethodEvent& event,
                                    int base);
    static void Replaced(SlotEditChange& change, int position, int removed, int inserted);

    std::function<void()> commitComposition_;
    SlotEditState state_;
    SlotEditHistory history_;
    QString preedit_;
    int preeditCursor_ = 0;
    bool hideCursor_ = false;
    QList<QTextLayout::FormatRange> preeditFormats_;
};
