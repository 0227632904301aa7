/*
 * Narrows what assistive technology sees of a container to the child widgets that are not hidden.
 * LeaveHiddenChildrenOut marks the container with a dynamic property and registers a factory,
 * which Qt calls when it needs an interface for an object and which answers for marked widgets
 * alone.
 */
#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QWidget>

namespace WindowAccessibility {
namespace {

constexpr char kShownChildrenOnly[] = "pomutaro_shownChildrenOnly";

// A plain container whose accessible children are its child widgets that are not hidden.
class ShownChildrenAccessible : public QAccessibleWidget {
public:
    explicit ShownChildrenAccessible(QWidget* container) : QAccessibleWidget(container) {}

    int childCount() const override { return static_cast<int>(ShownChildren().size()); }

    // Indexes count shown children only: with the second of three hidden, index 1 is the third
    // widget.
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = ShownChildren();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        // An object that is no widget casts to null, which the list never holds, so the result is
        // -1.
        return static_cast<int>(ShownChildren().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    QList<QWidget*> ShownChildren() const {
        QList<QWidget*> shown;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            // Unlike isVisible(), isHidden() stays false for a shown child while the container
            // itself is hidden.
            if (child && !child->isWindow() && !child->isHidden())
                shown << child;
        }
        return shown;
    }
};

QAccessibleInterface* CreateForMarkedContainer(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kShownChildrenOnly).toBool() ||
        className != QLatin1StringView(object->metaObject()->className()))
        return nullptr;
    return new ShownChildrenAccessible(widget);
}

} // namespace

void LeaveHiddenChildrenOut(QWidget* container) {
    // Qt caches interfaces, so the mark must precede the container's first accessibility query.
    container->setProperty(kShownChildrenOnly, true);
    QAccessible::installFactory(&CreateForMarkedContainer); // once: a repeat is ignored
}

} // namespace WindowAccessibility
