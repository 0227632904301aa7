#include "slotedit.h"
#include "slotedittext.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextCharFormat>
#include <algorithm>

// The slot editor's answers to the user: keys, input method, focus, mouse, context menu,
// drag and drop, and what it tells a screen reader.

using namespace SlotEditText;
using namespace Qt::Literals::StringLiterals;

namespace {

// Text around the caret given to an input method when the whole text is longer.
constexpr int kSurroundingReach = 1024;

QString AccelKey(QKeySequence::StandardKey key) {
    if (!QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return {};
    return u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
}

QString LineEditText(const char* source) {
    return QCoreApplication::translate("QLineEdit", source);
}

} // namespace

// ---- Keys ----

namespace {

using KeyAction = void (*)(SlotEdit&);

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
    if (edit.hasSelectedText() && !WindowsKeyboardScheme())
        edit.setCursorPosition(forward ? edit.selectionEnd() : edit.selectionStart());
    else
        edit.cursorForward(false, forward ? 1 : -1);
}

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
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

} // namespace

bool SlotEdit::HandleStandardKey(QKeyEvent* event) {
    // Ctrl+Shift+Insert pastes the primary selection where X11 conventions hold.
    if (event->matches(QKeySequence::Paste) && !WindowsKeyboardScheme() &&
        event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
        event->key() == Qt::Key_Insert) {
        paste(QClipboard::Selection);
        return true;
    }
    for (const StandardKeyAction& entry : kStandardKeys) {
        if (event->matches(entry.key)) {
            entry.action(*this);
            return true;
        }
    }
    return false;
}

void SlotEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return) {
        event->ignore();
        return;
    }
    if (HandleStandardKey(event)) {
        CopySelectionToPrimary();
        event->accept();
    } else if (event->key() == Qt::Key_Backspace) {
        // With Ctrl (Shift or not) a word goes, as Ctrl+Backspace takes it.
        if (event->modifiers() & Qt::ControlModifier)
            DeleteWord(*this, false);
        else
            backspace();
        CopySelectionToPrimary();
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
    // No menu over a composition, as in a line edit.
    if (event->type() == QEvent::ContextMenu && !preedit_.isEmpty())
        return true;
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
    if (Length(state_.text) <= 2 * kSurroundingReach)
        return 0;
    return OffPair(state_.text, std::max(0, state_.cursor - kSurroundingReach));
}

int SlotEdit::SurroundingEnd() const {
    const int size = Length(state_.text);
    if (size <= 2 * kSurroundingReach)
        return size;
    return OffPair(state_.text, std::min(size, state_.cursor + kSurroundingReach));
}

void SlotEdit::inputMethodEvent(QInputMethodEvent* event) {
    const bool gettingInput = !event->commitString().isEmpty() ||
                              event->preeditString() != preedit_ || event->replacementLength() > 0;
    const int base = SurroundingStart();
    BeginAction();
    if (gettingInput)
        RemoveSelectedText();
    const int size = Length(state_.text);
    const int replaceFrom = std::clamp(state_.cursor + event->replacementStart(), 0, size);
    int after = state_.cursor;
    if (event->replacementStart() <= 0)
        after += Length(event->commitString()) -
                 std::min(-event->replacementStart(), event->replacementLength());
    state_.cursor = replaceFrom;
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
    const auto relative = [&](int position) { return std::clamp(position, base, reach) - base; };
    const auto atPointOrCursor = [&] {
        const QPointF point = argument.toPointF();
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
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        deselect();
    StopBlinking();
    update();
    QWidget::focusOutEvent(event);
}

// ---- Mouse ----

// A click on the composing text belongs to the input method, which goes on composing.
bool SlotEdit::MouseOnPreedit(const QMouseEvent* event) {
    if (preedit_.isEmpty())
        return false;
    const int onPreedit = ShownPositionAt(event->position().toPoint()) - state_.cursor;
    if (onPreedit < 0 || onPreedit > Length(preedit_))
        return false;
    if (event->type() == QEvent::MouseButtonRelease)
        QGuiApplication::inputMethod()->invokeAction(QInputMethod::Click, onPreedit);
    return true;
}

// A selection made by keys or the mouse becomes the primary selection, where X11 has one.
void SlotEdit::CopySelectionToPrimary() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString selected = selectedText();
    if (clipboard->supportsSelection() && !selected.isEmpty())
        clipboard->setText(selected, QClipboard::Selection);
}

void SlotEdit::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (MouseOnPreedit(event) || event->button() == Qt::RightButton)
        return;
    if (event->button() == Qt::LeftButton && tripleClickTimer_.isActive() &&
        (point - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        selectAll();
        return;
    }
    const bool mark = event->modifiers() & Qt::ShiftModifier;
    if (!mark && event->button() == Qt::LeftButton && InSelection(point)) {
        dragArmed_ = true;
        dragStartPoint_ = point;
        return;
    }
    const int position = PositionAfterComposition(point);
    BeginAction();
    MoveCursor(position, mark);
    EndAction(false);
}

void SlotEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    if (dragArmed_) {
        if ((point - dragStartPoint_).manhattanLength() > QApplication::startDragDistance())
            StartDrag();
        return;
    }
    const int position = PositionAfterComposition(point);
    BeginAction();
    MoveCursor(position, true);
    EndAction(false);
}

void SlotEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (MouseOnPreedit(event))
        return;
    if (event->button() == Qt::LeftButton && dragArmed_) {
        dragArmed_ = false;
        deselect();
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return;
    if (event->button() == Qt::LeftButton) {
        CopySelectionToPrimary();
    } else if (event->button() == Qt::MiddleButton) {
        // Its own undo step, as any paste.
        deselect();
        paste(QClipboard::Selection);
    }
}

void SlotEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        MouseOnPreedit(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    // A word on a composition that the commit took away is not selected.
    const bool onPreedit = !preedit_.isEmpty() && [&] {
        const int at = ShownPositionAt(point) - state_.cursor;
        return at >= 0 && at <= Length(preedit_);
    }();
    const int sizeBefore = Length(state_.text);
    const int position = PositionAfterComposition(point);
    BeginAction();
    if (!onPreedit || Length(state_.text) != sizeBefore)
        SelectWordAt(position);
    EndAction(false);
    tripleClickTimer_.start(QApplication::doubleClickInterval(), this);
    tripleClickPoint_ = point;
}

// ---- Context menu ----

QMenu* SlotEdit::createStandardContextMenu() {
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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- Drag and drop ----

void SlotEdit::StartDrag() {
    dragArmed_ = false;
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
    int at = PositionAfterComposition(event->position().toPoint());
    const bool fromHere = event->source() == this;
    const bool moveHere = fromHere && event->dropAction() == Qt::MoveAction && hasSelectedText();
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
        if (at > start)
            at -= length;
    }
    MoveCursor(at, false);
    InsertAtCursor(dropped);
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
        qsizetype head = 0;
        const qsizetype shorter = std::min(oldText.size(), now.size());
        while (head < shorter && oldText.at(head) == now.at(head))
            ++head;
        qsizetype tail = 0;
        while (tail < shorter - head &&
               oldText.at(oldText.size() - 1 - tail) == now.at(now.size() - 1 - tail))
            ++tail;
        QAccessibleTextUpdateEvent update(this, static_cast<int>(head),
                                          oldText.mid(head, oldText.size() - head - tail),
                                          now.mid(head, now.size() - head - tail));
        QAccessible::updateAccessibility(&update);
    }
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
