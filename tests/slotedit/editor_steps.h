#pragma once

#include "sent_events.h"
#include "slotedit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The steps the slot editor's tests take on a box, the same for the slot editor and for
// QLineEdit, and what a box shows after them.
namespace editor_steps {

// ---- Steps ----

// A key press; Qt::Key_unknown with a text types the text.
struct Key {
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text = {};
};

// An input method event: a new composition, or a commit replacing `replaceLength`
// characters from `replaceFrom` (relative to the caret).
struct Compose {
    QString preedit;
    QString commit;
    int replaceFrom = 0;
    int replaceLength = 0;
};

// A mouse action on the `cluster`th character cluster as shown (the composition counted
// in; one past the last is the empty space after the text), `fraction` of its width in.
struct Mouse {
    enum Kind { Click, ShiftClick, DoubleClick, MiddleClick, DragSelect, Drop };
    static constexpr int kPastTheEnd = std::numeric_limits<int>::max();
    Kind kind;
    int cluster = kPastTheEnd;
    double fraction = 0.5;
    int toCluster = 0; // where a drag selection ends
    QString dropped = {};
};

// An entry of the standard context menu, by its place in it.
struct Menu {
    int entry;
};

// Another program puts a text on the clipboard or in the primary selection.
struct Clipboard {
    QString text;
    bool primary = false;
};

struct SetText {
    QString text;
};

using Step = std::variant<Key, Compose, Mouse, Menu, Clipboard, SetText>;

inline Key Type(const QString& text) {
    return {Qt::Key_unknown, Qt::NoModifier, text};
}
inline Key Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return {key, modifiers};
}
inline Clipboard Clip(const QString& text) {
    return {text, false};
}
inline Clipboard Primary(const QString& text) {
    return {text, true};
}
// A commit that replaces the `replaced` characters before the caret.
inline Compose CommitOver(const QString& commit, int replaced) {
    return {{}, commit, -replaced, replaced};
}
inline Menu MenuUndo() {
    return {0};
}

inline std::string Quoted(const QString& text) {
    return '"' + text.toStdString() + '"';
}

inline std::string Describe(const Step& step) {
    std::ostringstream out;
    if (const auto* key = std::get_if<Key>(&step)) {
        if (key->key == Qt::Key_unknown)
            out << "type " << Quoted(key->text);
        else
            out << "key "
                << QKeySequence(QKeyCombination(key->modifiers, Qt::Key(key->key)))
                       .toString()
                       .toStdString();
    } else if (const auto* compose = std::get_if<Compose>(&step)) {
        out << "input method: preedit " << Quoted(compose->preedit) << " commit "
            << Quoted(compose->commit) << " replacing " << compose->replaceLength << " from "
            << compose->replaceFrom;
    } else if (const auto* mouse = std::get_if<Mouse>(&step)) {
        static const char* const kKinds[] = {"click",        "shift-click", "double-click",
                                             "middle-click", "drag-select", "drop"};
        out << kKinds[mouse->kind] << " on cluster " << mouse->cluster << " at " << mouse->fraction;
        if (mouse->kind == Mouse::DragSelect)
            out << " to cluster " << mouse->toCluster;
        if (mouse->kind == Mouse::Drop)
            out << " of " << Quoted(mouse->dropped);
    } else if (const auto* menu = std::get_if<Menu>(&step)) {
        out << "context menu entry " << menu->entry;
    } else if (const auto* clip = std::get_if<Clipboard>(&step)) {
        out << (clip->primary ? "primary selection " : "clipboard ") << Quoted(clip->text);
    } else if (const auto* set = std::get_if<SetText>(&step)) {
        out << "setText " << Quoted(set->text);
    }
    return out.str();
}

// ---- What a box shows ----

// The text, caret, selection and history of a box.
struct Editing {
    QString text;
    int cursor = 0;
    QString selected;
    int selectionStart = -1;
    bool undo = false;
    bool redo = false;

    bool operator==(const Editing&) const = default;
};

// What a user sees of a box, what it leaves for other programs and what an input method
// reads of it.
struct Snapshot {
    Editing editing;
    QString clipboard;
    QString primary;
    QString surrounding;
    int imCursor = 0;
    int imAnchor = 0;
    QString imSelection;

    bool operator==(const Snapshot&) const = default;
};

inline std::string Describe(const Editing& e) {
    std::ostringstream out;
    out << "text " << Quoted(e.text) << " caret " << e.cursor << " selected " << Quoted(e.selected)
        << " from " << e.selectionStart << " undo " << e.undo << " redo " << e.redo;
    return out.str();
}

inline std::string Describe(const Snapshot& s) {
    std::ostringstream out;
    out << Describe(s.editing) << " clipboard " << Quoted(s.clipboard) << " primary "
        << Quoted(s.primary) << " input method reads " << Quoted(s.surrounding) << " caret "
        << s.imCursor << " anchor " << s.imAnchor << " selection " << Quoted(s.imSelection);
    return out.str();
}

[[maybe_unused]] inline void PrintTo(const Editing& e, std::ostream* out) {
    *out << Describe(e);
}
[[maybe_unused]] inline void PrintTo(const Snapshot& s, std::ostream* out) {
    *out << Describe(s);
}

inline QString PrimaryText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : QString();
}

// The clipboard and the primary selection as a test starts them.
inline void ResetClipboards() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("clip"));
    if (clipboard->supportsSelection())
        clipboard->setText(QStringLiteral("primary"), QClipboard::Selection);
}

template <typename Edit> Editing EditingOf(const Edit& edit) {
    return {edit.text(),           edit.cursorPosition(),  edit.selectedText(),
            edit.selectionStart(), edit.isUndoAvailable(), edit.isRedoAvailable()};
}

template <typename Edit> Snapshot SnapshotOf(const Edit& edit) {
    Snapshot s;
    s.editing = EditingOf(edit);
    s.clipboard = QGuiApplication::clipboard()->text();
    s.primary = PrimaryText();
    s.surrounding = edit.inputMethodQuery(Qt::ImSurroundingText).toString();
    s.imCursor = edit.inputMethodQuery(Qt::ImCursorPosition).toInt();
    s.imAnchor = edit.inputMethodQuery(Qt::ImAnchorPosition).toInt();
    s.imSelection = edit.inputMethodQuery(Qt::ImCurrentSelection).toString();
    return s;
}

inline std::unique_ptr<QLineEdit> ReferenceEdit() {
    auto edit = std::make_unique<QLineEdit>();
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

// ---- Taking steps ----

// The character clusters of a text: [start, end) of each.
inline std::vector<std::pair<int, int>> Clusters(const QString& text) {
    std::vector<std::pair<int, int>> clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    while (finder.toNextBoundary() != -1) {
        const int end = static_cast<int>(finder.position());
        if (end > start)
            clusters.emplace_back(start, end);
        start = end;
    }
    return clusters;
}

// Takes steps on one box, a QLineEdit or a slot editor, and follows the composition it
// shows, so that a mouse step points where its cluster shows.
class Driver {
public:
    explicit Driver(QWidget& box) : box_(box), line_(qobject_cast<QLineEdit*>(&box)) {}

    const QString& Composing() const { return composing_; }

    // The text as shown, the composition at the caret.
    QString Shown() const {
        const QString text = line_ ? line_->text() : Slot().text();
        const int cursor = line_ ? line_->cursorPosition() : Slot().cursorPosition();
        return text.left(cursor) + composing_ + text.mid(cursor);
    }

    // Where a mouse step on `cluster` of the shown text points: laid out as both boxes
    // lay it out, from where an empty line edit of the box's size draws its caret.
    QPoint PointOf(int cluster, double fraction) const {
        const QString shown = Shown();
        QTextLayout layout(shown, box_.font());
        QTextOption option = layout.textOption();
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        layout.setTextOption(option);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        const auto clusters = Clusters(shown);
        const int y = box_.height() / 2;
        const int left = TextLeft();
        if (cluster >= static_cast<int>(clusters.size()))
            return {qRound(left + line.naturalTextWidth() + 30), y};
        const auto [start, end] = clusters[cluster];
        const qreal x0 = line.cursorToX(start);
        const qreal x1 = line.cursorToX(end);
        return {qRound(left + x0 + (x1 - x0) * fraction), y};
    }

    void Apply(const Step& step) {
        if (const auto* key = std::get_if<Key>(&step)) {
            QKeyEvent press(QEvent::KeyPress, key->key, key->modifiers, key->text);
            QApplication::sendEvent(&box_, &press);
        } else if (const auto* compose = std::get_if<Compose>(&step)) {
            QInputMethodEvent event(compose->preedit, {});
            event.setCommitString(compose->commit, compose->replaceFrom, compose->replaceLength);
            QApplication::sendEvent(&box_, &event);
            composing_ = compose->preedit;
        } else if (const auto* mouse = std::get_if<Mouse>(&step)) {
            ApplyMouse(*mouse);
        } else if (const auto* menu = std::get_if<Menu>(&step)) {
            TriggerMenuEntry(menu->entry);
        } else if (const auto* clip = std::get_if<Clipboard>(&step)) {
            QGuiApplication::clipboard()->setText(
                clip->text, clip->primary ? QClipboard::Selection : QClipboard::Clipboard);
        } else if (const auto* set = std::get_if<SetText>(&step)) {
            StartWith(set->text, 0);
        }
        KeepLineEditCaretOnText();
    }

    // Gives the box `text` with the caret at `cursor`.
    void StartWith(const QString& text, int cursor) {
        if (line_) {
            line_->setText(text);
            line_->setCursorPosition(cursor);
        } else {
            Slot().setText(text);
            Slot().setCursorPosition(cursor);
        }
        composing_.clear();
    }

private:
    SlotEdit& Slot() const { return static_cast<SlotEdit&>(box_); }

    // QLineEdit's redo of a paste at the end can leave its caret one past the end of its
    // text (a paste there then pads the text with a space); the slot editor keeps its
    // caret on the text, and so the line edit's is put back at the end.
    void KeepLineEditCaretOnText() {
        if (line_ && line_->cursorPosition() > line_->text().size())
            line_->setCursorPosition(static_cast<int>(line_->text().size()));
    }

    int TextLeft() const {
        if (box_.size() != probedSize_) {
            QLineEdit probe;
            probe.setFont(box_.font());
            probe.resize(box_.size());
            textLeft_ = probe.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() + 1;
            probedSize_ = box_.size();
        }
        return textLeft_;
    }

    void Click(QPoint point, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        sent_events::SendMouse(box_, QEvent::MouseButtonPress, point, button, modifiers);
        sent_events::SendMouse(box_, QEvent::MouseButtonRelease, point, button, modifiers);
    }

    void ApplyMouse(const Mouse& mouse) {
        const QPoint point = PointOf(mouse.cluster, mouse.fraction);
        switch (mouse.kind) {
        case Mouse::Click:
            Click(point, Qt::LeftButton);
            break;
        case Mouse::ShiftClick:
            Click(point, Qt::LeftButton, Qt::ShiftModifier);
            break;
        case Mouse::DoubleClick:
            Click(point, Qt::LeftButton);
            sent_events::SendMouse(box_, QEvent::MouseButtonDblClick, point, Qt::LeftButton, {});
            sent_events::SendMouse(box_, QEvent::MouseButtonRelease, point, Qt::LeftButton, {});
            break;
        case Mouse::MiddleClick:
            Click(point, Qt::MiddleButton);
            break;
        case Mouse::DragSelect: {
            const QPoint to = PointOf(mouse.toCluster, 1 - mouse.fraction);
            sent_events::SendMouse(box_, QEvent::MouseButtonPress, point, Qt::LeftButton, {});
            sent_events::SendMouse(box_, QEvent::MouseMove, to, Qt::LeftButton, {});
            sent_events::SendMouse(box_, QEvent::MouseButtonRelease, to, Qt::LeftButton, {});
            break;
        }
        case Mouse::Drop:
            sent_events::DropOn(box_, point, mouse.dropped);
            break;
        }
    }

    void TriggerMenuEntry(int entry) {
        QMenu* menu =
            line_ ? line_->createStandardContextMenu() : Slot().createStandardContextMenu();
        const QList<QAction*> actions = menu->actions();
        if (entry < actions.size() && actions.at(entry)->isEnabled())
            actions.at(entry)->trigger();
        delete menu;
    }

    QWidget& box_;
    QLineEdit* line_;
    QString composing_;
    mutable QSize probedSize_;
    mutable int textLeft_ = 0;
};

} // namespace editor_steps
