#pragma once

#include "slotedithistory.h"

#include <QBasicTimer>
#include <QClipboard>
#include <QList>
#include <QPoint>
#include <QTextLayout>
#include <QWidget>
#include <memory>

class QMenu;
class QStyleOptionFrame;

// A one-line text box for a slot. It edits like a QLineEdit (keys, input method, mouse,
// clipboard, primary selection, drag and drop, undo, the standard context menu, the
// line-edit frame and look) but holds texts of any size without a stall: it lays out
// only a few thousand characters around the caret and what shows, so a keystroke, a
// caret blink or a repaint costs the same in a megabyte as in a word.
//
// Unlike QLineEdit, setText() puts the caret at the start, so a loaded slot shows the
// beginning of its text. Line breaks and other control characters stay in the text and
// show as spaces. There is no length limit.
class SlotEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)

public:
    explicit SlotEdit(QWidget* parent = nullptr);
    ~SlotEdit() override;

    QString text() const { return state_.text; }
    // Replaces the whole text without an undo step; caret and view go to the start.
    void setText(const QString& text);
    // Empties the box as an undoable step.
    void clear();

    int cursorPosition() const { return state_.cursor; }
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
    bool isUndoAvailable() const { return history_.CanUndo(); }
    bool isRedoAvailable() const { return history_.CanRedo(); }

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
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What one user action changed, told to listeners when the action ends.
    struct Change {
        int oldCursor = 0;
        bool textChanged = false;
        bool selectionChanged = false;
    };
    // The laid-out stretch of the text [start, end), with the preedit in it when the
    // caret lies inside.
    struct Stretch {
        int start = 0;
        int end = 0;
        std::unique_ptr<QTextLayout> layout;
    };

    // ---- editing (each records its undo commands) ----
    void BeginAction();
    void EndAction(bool edited = true);
    void MoveCursor(int position, bool mark);
    void RemoveSelectedText();
    void InsertAtCursor(const QString& text);
    void RemoveAt(int position, int length, SlotEditHistory::Kind kind);
    void TextReplaced(int position, int removed, int inserted);
    void SelectWordAt(int position);
    void CommitPreedit();
    void DropPreedit();
    int PositionAfterComposition(const QPoint& point);
    bool MouseOnPreedit(const QMouseEvent* event);
    void ApplyInputMethodAttributes(const QInputMethodEvent* event, int base);
    bool HandleStandardKey(QKeyEvent* event);
    static bool IsEditingShortcut(QKeyEvent* event);

    // ---- layout and view ----
    void InvalidateLayout();
    void EnsureLayout() const;
    bool LayoutCovers(int first, int last) const;
    void BuildLayout(int start, int end) const;
    void UpdateScroll() const;
    qreal XOf(int position) const;
    bool PreeditInStretch() const;
    int LayoutPosition(int position) const;
    int TextPosition(int layoutPosition) const;
    int CaretLayoutPosition() const;
    int PositionAt(const QPoint& point, QTextLine::CursorPosition mode) const;
    int ShownPositionAt(const QPoint& point) const;
    void CopySelectionToPrimary() const;
    QRect LineRect() const;
    QPointF TextOrigin() const;
    void InitStyleOption(QStyleOptionFrame* option) const;
    bool CaretShows() const;
    void StartBlinking();
    void StopBlinking();
    void UpdateCursorArea();
    bool InSelection(const QPoint& point) const;
    void StartDrag();
    int SurroundingStart() const;
    int SurroundingEnd() const;
    void NotifyAccessibility(const Change& change, const QString& oldText);

    SlotEditState state_;
    SlotEditHistory history_;
    Change change_;
    bool inAction_ = false;
    QString oldText_; // the text before the current action, kept for a screen reader

    // Input method composition shown at the caret.
    QString preedit_;
    int preeditCursor_ = 0;
    bool hideCursor_ = false;
    QList<QTextLayout::FormatRange> preeditFormats_;

    // The view: its left edge lies scrollPx_ pixels right of the start of character
    // scrollChar_. Kept in characters so that it survives a new layout of another stretch.
    mutable int scrollChar_ = 0;
    mutable qreal scrollPx_ = 0;
    mutable qreal hscroll_ = 0; // the view's left edge in the current layout
    mutable Stretch stretch_;

    bool cursorVisible_ = false;
    QBasicTimer blinkTimer_;
    QBasicTimer tripleClickTimer_;
    QPoint tripleClickPoint_;
    QPoint dragStartPoint_;
    bool dragArmed_ = false;
    int dropCursor_ = -1; // where a drop would land, shown while text is dragged over
};
