#pragma once

#include "sloteditcontrol.h"
#include "sloteditlayout.h"

#include <QBasicTimer>
#include <QClipboard>
#include <QList>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <span>

class QMenu;
class QStyleOptionFrame;

// A one-line text box for a slot. It edits like a QLineEdit (keys, input method, mouse,
// clipboard, primary selection, drag and drop, undo, the standard context menu, the
// line-edit frame and look) but holds texts of any size without a stall: it lays out
// only a few thousand characters around the caret and what shows, so a keystroke, a
// caret blink or a repaint costs the same in a megabyte as in a word.
//
// It is built as Qt builds QLineEdit: SlotEditControl edits (text, caret, selection,
// composition, undo history), SlotEditLayout lays out and scrolls, and the widget turns
// events into calls of the two, paints, and tells listeners and screen readers what
// changed.
//
// Unlike QLineEdit, setText() puts the caret at the start, so a loaded slot shows the
// beginning of its text. Line breaks and other control characters stay in the text and
// show as spaces. There is no length limit.
//
// Where QLineEdit 6.4 falls short, it does better, on purpose:
// - Ctrl+Home and Ctrl+End, with or without Shift, move the caret (QLineEdit ignores
//   them).
// - Ctrl+Backspace, Ctrl+Shift+Backspace and Ctrl+Delete with a selection delete the
//   selection (QLineEdit deletes a word from the caret along with it).
// - A drag passing over the box leaves caret and selection alone (QLineEdit moves the
//   caret after the pointer and keeps it there).
// - A drop is an undo step of its own (QLineEdit merges it with typing next to it).
// - A replacement from the input method clears the selection.
// - Ctrl+Shift+Backspace at the start of the text deletes nothing (QLineEdit deletes the
//   character after the caret).
// - A redo leaves the caret on the text and no selection behind (QLineEdit can leave its
//   caret one past the end, where a paste pads the text with a space, or a selection
//   starting at -1).
// - A middle-click just after a double-click at the same spot pastes there (QLineEdit
//   takes it for the third click of a triple-click, selects all and pastes at the end).
// - A mouse action while composing lands on what was clicked even when the input
//   method drops the composition instead of committing it (QLineEdit then counts the
//   composition in and can put the caret past the end of the text).
class SlotEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)

public:
    explicit SlotEdit(QWidget* parent = nullptr);
    ~SlotEdit() override;

    QString text() const { return control_.Text(); }
    // Replaces the whole text without an undo step; caret and view go to the start.
    void setText(const QString& text);
    // Empties the box as an undoable step.
    void clear();

    int cursorPosition() const { return control_.Cursor(); }
    void setCursorPosition(int position);
    bool hasSelectedText() const;
    QString selectedText() const;
    // -1 without a selection.
    int selectionStart() const;
    int selectionEnd() const;
    int selectionLength() const;
    // Selects `length` characters from `start` (backwards when negative); the caret goes
    // to the far end.
    void setSelection(int start, int length);
    void selectAll();
    void deselect();

    void cursorForward(bool mark, int steps = 1);
    void cursorBackward(bool mark, int steps = 1);
    void cursorWordForward(bool mark);
    void cursorWordBackward(bool mark);
    void home(bool mark);
    void end(bool mark);

    // Replaces the selection with `text`, as typing or pasting does.
    void insert(const QString& text);
    void backspace();
    void del();
    void cut();
    void copy() const;
    void paste(QClipboard::Mode mode = QClipboard::Clipboard);
    void undo();
    void redo();
    bool isUndoAvailable() const { return control_.CanUndo(); }
    bool isRedoAvailable() const { return control_.CanRedo(); }

    // The menu a right click shows, with QLineEdit's entries and translations.
    QMenu* createStandardContextMenu();

    // The caret's rectangle in widget coordinates.
    QRect cursorRect() const;
    // The text position nearest to `point` in widget coordinates.
    int cursorPositionAt(const QPoint& point) const;
    // The character at `position` in widget coordinates; empty when it is far out of view.
    QRect characterRect(int position) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

Q_SIGNALS:
    void textChanged(const QString& text);
    void textEdited(const QString& text);
    void cursorPositionChanged(int oldPosition, int newPosition);
    void selectionChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Runs an operation of the control and shows and tells what it changed.
    void Run(const std::function<SlotEditChange()>& operation);
    // After a change of the control: lays out and repaints what it touched, restarts the
    // caret blink, and tells the input method, screen readers and listeners.
    void RefreshAndNotify(const SlotEditChange& change, const QString& oldText);
    void EmitChange(const SlotEditChange& change);
    void Relayout();
    void ResetInputMethod();
    void StepCursor(bool forward, int steps, QTextLayout::CursorMode mode, bool mark);
    void CopySelectionToPrimary() const;

    // ---- input ----
    struct KeyBinding;
    static std::span<const KeyBinding> KeyBindings();
    bool HandleStandardKey(QKeyEvent* event);
    static bool IsEditingShortcut(QKeyEvent* event);
    bool MouseOnComposition(const QMouseEvent* event);
    // Commits a running composition, then gives the text position at `point`.
    int CommitCompositionThenPositionAt(const QPoint& point, bool* onComposition = nullptr);
    void StartDrag();
    int SurroundingStart() const;
    int SurroundingEnd() const;

    // ---- view ----
    qreal Scroll() const;
    int ShownPositionAt(const QPoint& point) const;
    int PositionAt(const QPoint& point, QTextLine::CursorPosition mode) const;
    QRect LineRect() const;
    QPointF TextOrigin() const;
    void InitStyleOption(QStyleOptionFrame* option) const;
    bool CaretShows() const;
    void StartBlinking();
    void StopBlinking();
    bool InSelection(const QPoint& point) const;

    SlotEditControl control_;
    SlotEditLayout layout_;

    bool cursorVisible_ = false;
    QBasicTimer blinkTimer_;
    QBasicTimer tripleClickTimer_;
    QPoint tripleClickPoint_;
    QPoint dragStartPoint_;
    bool dragArmed_ = false;
    int dropCursor_ = -1; // where a drop would land, shown while text is dragged over
};
