#pragma once

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

// Events as the window system delivers them, sent straight to one widget: the slot
// editor's tests send the same ones to the editor and to QLineEdit.
namespace sent_events {

inline void SendMouse(QWidget& widget, QEvent::Type type, QPoint point, Qt::MouseButton button,
                      Qt::KeyboardModifiers modifiers) {
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, point, widget.mapToGlobal(point), button, buttons, modifiers);
    QApplication::sendEvent(&widget, &event);
}

// A drag from another program that enters, moves and drops `text` at `point`.
inline void DropOn(QWidget& widget, QPoint point, const QString& text) {
    QMimeData mime;
    mime.setText(text);
    QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &enter);
    QDragMoveEvent move(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    QDropEvent drop(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &drop);
}

} // namespace sent_events
