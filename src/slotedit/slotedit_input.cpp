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
#include <algorithm>

// The slot editor's answers to the user: keys, input method, focus, mouse, context menu,
// and drag and drop, each turned into operations of its line control.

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

// A key a line edit answers; a claimed one is taken before the window's shortcuts.
struct SlotEdit::KeyBinding {
    QKeySequence::StandardKey key;
    bool claimed;
    void (*action)(SlotEdit&);
};

// The keys a line edit answers, in the order it tries them.
std::span<const SlotEdit::KeyBinding> SlotEdit::KeyBindings() {
    static constexpr KeyBinding kBindings[] = {
        {QKeySequence::Undo, true, [](SlotEdit& e) { e.undo(); }},
        {QKeySequence::Redo, true, [](SlotEdit& e) { e.redo(); }},
        {QKeySequence::SelectAll, true, [](SlotEdit& e) { e.selectAll(); }},
        {QKeySequence::Copy, true, [](SlotEdit& e) { e.copy(); }},
        {QKeySequence::Paste, true, [](SlotEdit& e) { e.paste(); }},
        {QKeySequence::Cut, true, [](SlotEdit& e) { e.cut(); }},
        {QKeySequence::DeleteEndOfLine, false,
         [](SlotEdit& e) { SelectToEndAndCut(e, e.cursorPosition(), e.control_.Size()); }},
        {QKeySequence::MoveToStartOfLine, true, [](SlotEdit& e) { e.home(false); }},
        {QKeySequence::MoveToStartOfBlock, true, [](SlotEdit& e) { e.home(false); }},
        {QKeySequence::MoveToStartOfDocument, true, [](SlotEdit& e) { e.home(false); }},
        {QKeySequence::MoveToEndOfLine, true, [](SlotEdit& e) { e.end(false); }},
        {QKeySequence::MoveToEndOfBlock, true, [](SlotEdit& e) { e.end(false); }},
        {QKeySequence::MoveToEndOfDocument, true, [](SlotEdit& e) { e.end(false); }},
        {QKeySequence::SelectStartOfLine, true, [](SlotEdit& e) { e.home(true); }},
        {QKeySequence::SelectStartOfBlock, true, [](SlotEdit& e) { e.home(true); }},
        {QKeySequence::SelectStartOfDocument, true, [](SlotEdit& e) { e.home(true); }},
        {QKeySequence::SelectEndOfLine, true, [](SlotEdit& e) { e.end(true); }},
        {QKeySequence::SelectEndOfBlock, true, [](SlotEdit& e) { e.end(true); }},
        {QKeySequence::SelectEndOfDocument, true, [](SlotEdit& e) { e.end(true); }},
        {QKeySequence::MoveToNextChar, false, [](SlotEdit& e) { CollapseOrStep(e, true); }},
        {QKeySequence::SelectNextChar, false, [](SlotEdit& e) { e.cursorForward(true); }},
        {QKeySequence::MoveToPreviousChar, false, [](SlotEdit& e) { CollapseOrStep(e, false); }},
        {QKeySequence::SelectPreviousChar, false, [](SlotEdit& e) { e.cursorBackward(true); }},
        {QKeySequence::MoveToNextWord, true, [](SlotEdit& e) { e.cursorWordForward(false); }},
        {QKeySequence::MoveToPreviousWord, true, [](SlotEdit& e) { e.cursorWordBackward(false); }},
        {QKeySequence::SelectNextWord, true, [](SlotEdit& e) { e.cursorWordForward(true); }},
        {QKeySequence::SelectPreviousWord, true, [](SlotEdit& e) { e.cursorWordBackward(true); }},
        {QKeySequence::Delete, false, [](SlotEdit& e) { e.del(); }},
        {QKeySequence::DeleteEndOfWord, false,
         [](SlotEdit& e) { e.Run([&] { return e.control_.DeleteWord(true); }); }},
        {QKeySequence::DeleteStartOfWord, false,
         [](SlotEdit& e) { e.Run([&] { return e.control_.DeleteWord(false); }); }},
        {QKeySequence::DeleteCompleteLine, true,
         [](SlotEdit& e) { SelectToEndAndCut(e, 0, e.control_.Size()); }},
    };
    return kBindings;
}

bool SlotEdit::HandleStandardKey(QKeyEvent* event) {
    // Ctrl+Shift+Insert pastes the primary selection where X11 conventions hold.
    if (event->matches(QKeySequence::Paste) && !WindowsKeyboardScheme() &&
        event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
        event->key() == Qt::Key_Insert) {
        paste(QClipboard::Selection);
        return true;
    }
    for (const KeyBinding& binding : KeyBindings()) {
        if (event->matches(binding.key)) {
            binding.action(*this);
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
            Run([this] { return control_.DeleteWord(false); });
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

// Claims the editing keys before the window's shortcuts see them, as a line edit does:
// the claimed keys of the key table, and plain or shifted typing and caret keys.
bool SlotEdit::IsEditingShortcut(QKeyEvent* event) {
    for (const KeyBinding& binding : KeyBindings())
        if (binding.claimed && event->matches(binding.key))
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
    if (event->type() == QEvent::ContextMenu && control_.Composing())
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
    if (control_.Size() <= 2 * kSurroundingReach)
        return 0;
    return EdgeSplittingNoPair(control_.Text(), std::max(0, control_.Cursor() - kSurroundingReach));
}

int SlotEdit::SurroundingEnd() const {
    const int size = control_.Size();
    if (size <= 2 * kSurroundingReach)
        return size;
    return EdgeSplittingNoPair(control_.Text(),
                               std::min(size, control_.Cursor() + kSurroundingReach));
}

void SlotEdit::inputMethodEvent(QInputMethodEvent* event) {
    const int base = SurroundingStart();
    Run([&] { return control_.ApplyInputMethod(*event, base); });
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
        return point.isNull() ? control_.Cursor() : cursorPositionAt(point.toPoint());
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
        return control_.Text().mid(base, reach - base);
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImMaximumTextLength:
        return std::numeric_limits<int>::max();
    case Qt::ImAnchorPosition:
        return relative(control_.Anchor());
    case Qt::ImReadOnly:
        return false;
    case Qt::ImTextBeforeCursor: {
        const int position = relative(atPointOrCursor());
        return control_.Text().mid(base, position);
    }
    case Qt::ImTextAfterCursor: {
        const int position = base + relative(atPointOrCursor());
        return control_.Text().mid(position, reach - position);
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

// A mouse action on the composing text belongs to the input method, which goes on
// composing; a click there is handed to it on release.
bool SlotEdit::MouseOnComposition(const QMouseEvent* event) {
    if (!control_.Composing())
        return false;
    const int on = control_.OnComposition(ShownPositionAt(event->position().toPoint()));
    if (on < 0)
        return false;
    if (event->type() == QEvent::MouseButtonRelease)
        QGuiApplication::inputMethod()->invokeAction(QInputMethod::Click, on);
    return true;
}

// Commits a running composition and gives where a mouse action at `point` lands in the
// text after the commit: read from the text as shown before the commit, as a line edit
// reads it. Without a composition, just the position at `point`.
int SlotEdit::CommitCompositionThenPositionAt(const QPoint& point, bool* onComposition) {
    if (onComposition)
        *onComposition = false;
    if (!control_.Composing())
        return cursorPositionAt(point);
    const QString oldText = QAccessible::isActive() ? control_.Text() : QString();
    const SlotEditLanding landing = control_.CommitForPointer(ShownPositionAt(point));
    RefreshAndNotify(landing.change, oldText);
    if (onComposition)
        *onComposition = landing.onComposition;
    return landing.position;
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
    if (MouseOnComposition(event) || event->button() == Qt::RightButton)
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
    const int position = CommitCompositionThenPositionAt(point);
    Run([&] { return control_.MoveTo(position, mark); });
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
    const int position = CommitCompositionThenPositionAt(point);
    Run([&] { return control_.MoveTo(position, true); });
}

void SlotEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (MouseOnComposition(event))
        return;
    if (event->button() == Qt::LeftButton && dragArmed_) {
        dragArmed_ = false;
        deselect();
        return;
    }
    if (!QGuiApplication::clipboard()->supportsSelection())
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
        MouseOnComposition(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const int sizeBefore = control_.Size();
    bool onComposition = false;
    const int position = CommitCompositionThenPositionAt(point, &onComposition);
    // A word on a composition that went away with the commit is not selected.
    if (!onComposition || control_.Size() != sizeBefore)
        Run([&] { return control_.SelectWordAt(position); });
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
    add("Delete", QKeySequence::UnknownKey, selection, u"edit-delete"_s,
        [this] { Run([this] { return control_.DeleteSelection(); }); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, control_.Size() > 0 && !control_.AllSelected(),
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
    const int start = control_.SelectionStart();
    const QString dragged = selectedText();
    auto* mime = new QMimeData;
    mime->setText(dragged);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction);
    // Moved to another place: the text leaves here, unless it changed meanwhile.
    if (action == Qt::MoveAction && drag->target() != this &&
        QStringView(control_.Text()).mid(start, dragged.size()) == dragged)
        Run([&] { return control_.Remove(start, Length(dragged)); });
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
    const int at = CommitCompositionThenPositionAt(event->position().toPoint());
    const bool fromHere = event->source() == this;
    const bool moveHere = fromHere && event->dropAction() == Qt::MoveAction && hasSelectedText();
    if (moveHere && at >= control_.SelectionStart() && at <= control_.SelectionEnd()) {
        // Dropped onto itself: nothing moves.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        update();
        return;
    }
    Run([&] { return control_.Drop(at, dropped, fromHere, moveHere); });
    event->acceptProposedAction();
}
