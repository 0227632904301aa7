// The real window on the X display that DISPLAY names: types "x" into slot 1 through Qt's
// key events every 100 ms, printing "typed N" once N have been typed, until the display
// goes away. Qt's X11 platform then ends the process from within the event loop. Typing
// never pauses long enough for the drafts' own timer: only what the window does on its
// way out can keep the text.
//
//     faults_window_lost_display
#include "form1.h"
#include "slotedit.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Form1 window;
    window.Form_Load();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    auto* slot = window.findChild<SlotEdit*>(QStringLiteral("Text1"));
    slot->setFocus();
    int typed = 0;
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        QTest::keyClick(slot, Qt::Key_X);
        std::printf("typed %d\n", ++typed);
        std::fflush(stdout);
    });
    typing.start(100);
    return QApplication::exec();
}
