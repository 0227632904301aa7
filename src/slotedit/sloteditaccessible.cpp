/*
 * Connects the slot editor with Qt's accessibility in both directions. A factory creates the
 * interface object for a SlotEdit, and its methods turn a screen reader's requests into calls on
 * the widget, which is asked afresh each time, so no text or position is cached here. Changes to
 * the text are made by selecting a range and then inserting or deleting. The other way, Notify
 * compares the text before and after an operation and sends the matching events.
 */
#include "sloteditaccessible.h"

#include "slotedit.h"
#include "sloteditcontrol.h"

#include <algorithm>

namespace {

// Returning null leaves the object to Qt's other factories. A new interface passes into the
// ownership of Qt's accessibility.
QAccessibleInterface* CreateSlotEditAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("SlotEdit"))
        return nullptr;
    auto* edit = qobject_cast<SlotEdit*>(object);
    return edit ? new SlotEditAccessible(edit) : nullptr;
}

} // namespace

SlotEditAccessible::SlotEditAccessible(SlotEdit* edit)
    : QAccessibleWidget(edit, QAccessible::EditableText) {}

void SlotEditAccessible::InstallFactory() {
    // The initializer of a local static runs once, even with several threads, so repeated calls
    // install the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(&CreateSlotEditAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

void SlotEditAccessible::Notify(SlotEdit* edit, const SlotEditChange& change,
                                const QString& oldText, const SlotEditControl& control) {
    if (!QAccessible::isActive())
        return;
    if (change.textChanged) {
        // Only the changed middle: what both texts share at the ends is left out.
        const QString& now = control.Text();
        qsizetype head = 0;
        const qsizetype shorter = std::min(oldText.size(), now.size());
        while (head < shorter && oldText.at(head) == now.at(head))
            ++head;
        qsizetype tail = 0;
        // The tail may not reach into the head. From "aaa" to "aa" the head takes 2 and leaves 0
        // for the tail, so one "a" is reported as removed at 2. Without the limit both would claim
        // the same characters and the lengths below would go negative.
        while (tail < shorter - head &&
               oldText.at(oldText.size() - 1 - tail) == now.at(now.size() - 1 - tail))
            ++tail;
        QAccessibleTextUpdateEvent update(edit, static_cast<int>(head),
                                          oldText.mid(head, oldText.size() - head - tail),
                                          now.mid(head, now.size() - head - tail));
        QAccessible::updateAccessibility(&update);
    }
    if (change.selectionChanged) {
        QAccessibleTextSelectionEvent selection(edit, control.SelectionStart(),
                                                control.SelectionEnd());
        // A selection made leftward has its caret at the start, so the event is given the
        // control's own caret.
        selection.setCursorPosition(control.Cursor());
        QAccessible::updateAccessibility(&selection);
    }
    // oldCursor was recorded when the operation began, so one that leaves the caret in place sends
    // no caret event.
    if (change.oldCursor != control.Cursor()) {
        QAccessibleTextCursorEvent cursor(edit, control.Cursor());
        QAccessible::updateAccessibility(&cursor);
    }
}

SlotEdit* SlotEditAccessible::Edit() const {
    return static_cast<SlotEdit*>(widget());
}

QString SlotEditAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Value)
        return Edit()->text();
    return QAccessibleWidget::text(kind);
}

void SlotEditAccessible::setText(QAccessible::Text kind, const QString& text) {
    if (kind != QAccessible::Value) {
        QAccessibleWidget::setText(kind, text);
        return;
    }
    Edit()->selectAll();
    Edit()->insert(text);
}

QAccessible::State SlotEditAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

// The bases lie at different addresses within the object, so the pointer must be cast to the
// requested interface before it becomes void*; a plain `this` would lead callers to the wrong
// functions.
void* SlotEditAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// The editor has one selection at most, so adding one replaces what was selected.
void SlotEditAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

QString SlotEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

int SlotEditAccessible::cursorPosition() const {
    return Edit()->cursorPosition();
}

QRect SlotEditAccessible::characterRect(int offset) const {
    const QRect local = Edit()->characterRect(offset);
    // A null rectangle must stay null; mapping it would give it a real place on the screen.
    if (local.isNull())
        return {};
    return QRect(Edit()->mapToGlobal(local.topLeft()), local.size());
}

int SlotEditAccessible::selectionCount() const {
    return Edit()->hasSelectedText() ? 1 : 0;
}

int SlotEditAccessible::offsetAtPoint(const QPoint& point) const {
    return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
}

void SlotEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !Edit()->hasSelectedText())
        return;
    *startOffset = Edit()->selectionStart();
    *endOffset = Edit()->selectionEnd();
}

QString SlotEditAccessible::text(int startOffset, int endOffset) const {
    const QString whole = Edit()->text();
    // A negative or too large end means the end of the text. The start is clamped afterwards,
    // because clamp needs its upper bound settled: in a text of 5, a request for 3 to -1 yields
    // the last 2 characters, and 4 to 2 yields an empty string.
    if (endOffset < 0 || endOffset > whole.size())
        endOffset = static_cast<int>(whole.size());
    startOffset = std::clamp(startOffset, 0, endOffset);
    return whole.mid(startOffset, endOffset - startOffset);
}

void SlotEditAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        Edit()->deselect();
}

void SlotEditAccessible::setCursorPosition(int position) {
    Edit()->setCursorPosition(position);
}

void SlotEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    // The end becomes a signed length: 5 to 2 gives -3, the form in which
    // SlotEditControl::SetSelection puts the caret at the left end.
    if (selectionIndex == 0)
        Edit()->setSelection(startOffset, endOffset - startOffset);
}

int SlotEditAccessible::characterCount() const {
    return static_cast<int>(Edit()->text().size());
}

void SlotEditAccessible::scrollToSubstring(int startIndex, int endIndex) {
    // Works by moving the caret, to the end first and the start last, so the start has the final
    // say when the range is wider than the box. The caret is left at startIndex.
    Edit()->setCursorPosition(endIndex);
    Edit()->setCursorPosition(startIndex);
}

void SlotEditAccessible::deleteText(int startOffset, int endOffset) {
    // An empty range would leave nothing selected, and del would then take the character after the
    // caret.
    if (endOffset <= startOffset)
        return;
    Edit()->setSelection(startOffset, endOffset - startOffset);
    Edit()->del();
}

void SlotEditAccessible::insertText(int offset, const QString& text) {
    Edit()->setCursorPosition(offset);
    Edit()->insert(text);
}

void SlotEditAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    // An empty range only places the caret, so the text is inserted at startOffset with nothing
    // removed.
    Edit()->setSelection(startOffset, endOffset - startOffset);
    Edit()->insert(text);
}
