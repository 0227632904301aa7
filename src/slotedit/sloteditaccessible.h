#pragma once

#include <QAccessibleWidget>

class SlotEdit;
class SlotEditControl;
struct SlotEditChange;

// What a screen reader sees of a slot editor: an editable text with the slot's accessible
// name, whose value, caret and selection it can read and change (AT-SPI's Text and
// EditableText).
class SlotEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit SlotEditAccessible(SlotEdit* edit);

    // Lets Qt's accessibility find this interface for every slot editor; once per process.
    static void InstallFactory();
    // Tells a screen reader, when one listens, what an operation changed: the changed
    // middle of the text (`oldText` is the text before it), the selection and the caret.
    static void Notify(SlotEdit* edit, const SlotEditChange& change, const QString& oldText,
                       const SlotEditControl& control);

    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text kind, const QString& text) override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void addSelection(int startOffset, int endOffset) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
    int cursorPosition() const override;
    QRect characterRect(int offset) const override;
    int selectionCount() const override;
    int offsetAtPoint(const QPoint& point) const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    QString text(int startOffset, int endOffset) const override;
    void removeSelection(int selectionIndex) override;
    void setCursorPosition(int position) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int characterCount() const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    SlotEdit* Edit() const;
};
