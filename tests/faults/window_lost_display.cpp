// The real window on the X display that DISPLAY names: types ASCII into slot 1 through Qt's
// key events, prints "typed" and runs until the display goes away. Qt's X11 platform then
// ends the process from within the event loop.
//
//     faults_window_lost_display TEXT
#include "form1.h"
#include "slotedit.h"

#include <QApplication>
#include <QTest>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: faults_window_lost_display TEXT\n", stderr);
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Form1 window;
    window.Form_Load();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    auto* slot = window.findChild<SlotEdit*>(QStringLiteral("Text1"));
    slot->setFocus();
    QTest::keyClicks(slot, QString::fromUtf8(argv[1]));
    std::puts("typed");
    std::fflush(stdout);
    return QApplication::exec();
}
