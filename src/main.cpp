#include "app/commandline.h"
#include "window/form1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <iostream>

using namespace Qt::Literals::StringLiterals;

namespace {

// Placement and keep-above need X11: on a desktop with an X display (a Wayland session
// has one through XWayland) use Qt's xcb platform, falling back to Qt's own choice when
// the display cannot be reached. A platform the user chose always wins.
void PreferX11() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM",
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "xcb;wayland");
}

} // namespace

int main(int argc, char* argv[]) {
    if (const auto answer = CommandLine::AnswerCommandLine(argc, argv, std::cout); answer.handled)
        return answer.exitCode;
    CommandLine::NameDesktopEntry();
    PreferX11();
    // A global menu would take the menu bar out of the window and change its layout.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"ぽむたろ"_s);

    // Standard dialog buttons in Japanese, as the rest of the window.
    QTranslator qtTranslation;
    if (qtTranslation.load(u"qtbase_ja"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslation);

    Form1 window;
    window.Form_Load();
    window.show();
    return QApplication::exec();
}
