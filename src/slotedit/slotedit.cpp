/*
 * Carries the editor's public calls to the line control and brings the widget up to date with the
 * result. An editing or caret call wraps its operation in Run(), which executes it and passes the
 * returned SlotEditChange to RefreshAndNotify(); that updates the layout, restarts the caret
 * blink, then tells the input method, screen readers and signal listeners, in that order.
 * setText() takes the same path by hand, while plain queries read the control directly. A change
 * to the control that bypassed this path would leave layout, screen and listeners behind.
 */
#include "slotedit.h"

#include "sloteditaccessible.h"
#include "slotedittext.h"

#include <QAccessible>
#include <QGuiApplication>
#include <algorithm>

// The slot editor's public calls and how it shows and tells what an operation changed.

using namespace SlotEditText;

SlotEdit::SlotEdit(QWidget* parent)
    : QWidget(parent), control_([] { QGuiApplication::inputMethod()->commit(); }) {
    SlotEditAccessible::InstallFactory();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
    setBackgroundRole(QPalette::Base);
    setAttribute(Qt::WA_KeyCompression);
    setMouseTracking(true);
    setAcceptDrops(true);
    setCursor(Qt::IBeamCursor);
    Relayout();
}

SlotEdit::~SlotEdit() = default;

// ---- Public editing calls ----

void SlotEdit::setText(const QString& text) {
    if (control_.Composing())
        ResetInputMethod();
    // Read only after the reset, which can deliver an input method event that edits the text.
    const QString oldText = QAccessible::isActive() ? control_.Text() : QString();
    const SlotEditChange change = control_.SetText(text);
    RefreshAndNotify(change, oldText);
}

void SlotEdit::clear() {
    Run([this] { return control_.Clear(); });
}

void SlotEdit::setCursorPosition(int position) {
    // With five characters, -3 moves to 0 and 5 to the end, while 6 is ignored rather than
    // clamped.
    position = std::max(position, 0);
    if (position > control_.Size())
        return;
    Run([&] { return control_.MoveTo(position, false); });
}

bool SlotEdit::hasSelectedText() const {
    return control_.HasSelection();
}

QString SlotEdit::selectedText() const {
    return control_.SelectedText();
}

int SlotEdit::selectionStart() const {
    return control_.SelectionStart();
}

int SlotEdit::selectionEnd() const {
    return control_.SelectionEnd();
}

int SlotEdit::selectionLength() const {
    return hasSelectedText() ? selectionEnd() - selectionStart() : -1;
}

void SlotEdit::setSelection(int start, int length) {
    Run([&] { return control_.SetSelection(start, length); });
}

void SlotEdit::selectAll() {
    Run([this] { return control_.SelectAll(); });
}

void SlotEdit::deselect() {
    Run([this] { return control_.Deselect(); });
}

void SlotEdit::StepCursor(bool forward, int steps, QTextLayout::CursorMode mode, bool mark) {
    Run([&] {
        // The steps are computed first and applied in one MoveTo(), so many steps cause a single
        // refresh.
        int position = control_.Cursor();
        for (int step = 0; step < steps; ++step)
            position = SlotEditText::StepCursor(control_.Text(), position, forward, mode);
        return control_.MoveTo(position, mark);
    });
}

void SlotEdit::cursorForward(bool mark, int steps) {
    StepCursor(steps >= 0, std::abs(steps), QTextLayout::SkipCharacters, mark);
}

void SlotEdit::cursorBackward(bool mark, int steps) {
    // The sign carries the direction: cursorBackward(mark, 2) becomes cursorForward(mark, -2),
    // which steps twice with forward false.
    cursorForward(mark, -steps);
}

void SlotEdit::cursorWordForward(bool mark) {
    StepCursor(true, 1, QTextLayout::SkipWords, mark);
}

void SlotEdit::cursorWordBackward(bool mark) {
    StepCursor(false, 1, QTextLayout::SkipWords, mark);
}

void SlotEdit::home(bool mark) {
    Run([&] { return control_.MoveTo(0, mark); });
}

void SlotEdit::end(bool mark) {
    Run([&] { return control_.MoveTo(control_.Size(), mark); });
}

void SlotEdit::insert(const QString& text) {
    Run([&] { return control_.Insert(text); });
}

void SlotEdit::backspace() {
    Run([this] { return control_.Backspace(); });
}

void SlotEdit::del() {
    Run([this] { return control_.Delete(); });
}

void SlotEdit::cut() {
    // Without a selection del() would still run and could take the character after the caret.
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
    Run([&] { return control_.Paste(pasted); });
}

// Undo and redo end a composition first: the input method forgets it, so it never comes
// back as text later.
void SlotEdit::undo() {
    ResetInputMethod();
    Run([this] { return control_.Undo(); });
}

void SlotEdit::redo() {
    ResetInputMethod();
    Run([this] { return control_.Redo(); });
}

// ---- Showing and telling what changed ----

void SlotEdit::ResetInputMethod() {
    // The application's input method serves the focused widget, so a reset without focus could
    // disturb another widget's composition.
    if (hasFocus() && control_.Composing())
        QGuiApplication::inputMethod()->reset();
}

void SlotEdit::Run(const std::function<SlotEditChange()>& operation) {
    // A screen reader is told the old text; otherwise no copy, so an edit never
    // duplicates a big text.
    const QString oldText = QAccessible::isActive() ? control_.Text() : QString();
    const SlotEditChange change = operation();
    RefreshAndNotify(change, oldText);
}

void SlotEdit::RefreshAndNotify(const SlotEditChange& change, const QString& oldText) {
    if (change.newText)
        layout_.ResetView();
    // The layout hears of each replacement before Relayout() brings it in line with the control.
    for (const SlotEditReplacement& replacement : change.replacements)
        layout_.TextReplaced(replacement);
    if (change.textChanged || change.compositionChanged)
        layout_.Invalidate();
    Relayout();
    cursorVisible_ = hasFocus();
    if (hasFocus())
        StartBlinking();
    update();
    updateMicroFocus();
    SlotEditAccessible::Notify(this, change, oldText, control_);
    // Signals go last: a slot may call back into the editor, and by then the layout already
    // matches this change.
    EmitChange(change);
}

void SlotEdit::EmitChange(const SlotEditChange& change) {
    if (change.textChanged) {
        if (change.edited)
            Q_EMIT textEdited(control_.Text());
        Q_EMIT textChanged(control_.Text());
    }
    if (change.selectionChanged)
        Q_EMIT selectionChanged();
    // The caret is read live, so if an earlier slot moved it, this reports where it is now, or
    // nothing if it is back at oldCursor.
    if (change.oldCursor != control_.Cursor())
        Q_EMIT cursorPositionChanged(change.oldCursor, control_.Cursor());
}

void SlotEdit::Relayout() {
    layout_.Update(control_, font(), layoutDirection(), LineRect().width());
}
