#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// Answers the window's question about a slot file that changed on disk since it was
// loaded ("keep the window's text or the file's?") as a user keeping the window's text
// would, so that a fault program whose files another process has just written goes on
// saving. Runs while it exists, in any event loop, a question's own included.
namespace faults {

class KeepWindowText {
public:
    KeepWindowText() {
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (QAbstractButton* own = box->button(QMessageBox::Yes))
                    own->click();
        });
        timer_.start(5);
    }

private:
    QTimer timer_;
};

} // namespace faults
