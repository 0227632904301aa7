#include "clipboardkeeper.h"
#include "commandline.h"
#include "copycommand.h"
#include "copyserver.h"
#include "existence.h"
#include "form1.h"
#include "platform.h"
#include "posix.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <iostream>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// Brings the window to the front for a second start: restored when minimized, raised
// and activated (on X11 through the window manager; on Wayland by an activation request,
// where the compositor supports one).
void BringToFront(QWidget& window) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

// Copies slot `slot` (1..6) as its "←" button does; true when the clipboard took the
// text. A Wayland compositor takes the clipboard only from the window that has the
// keyboard focus, and Qt's Wayland clipboard cannot tell a refused copy from a taken one
// (it holds the text either way), so there a copy without the focus counts as not taken.
bool CopySlot(Form1& window, int slot) {
    const bool copied = window.CopySlot(slot - 1);
    const bool unfocusedOnWayland =
        QGuiApplication::platformName().startsWith(u"wayland"_s) && !window.isActiveWindow();
    return copied && !unfocusedOnWayland;
}

} // namespace

int main(int argc, char* argv[]) {
    Module1::KeepFreedMemoryForBigTexts();
    if (const auto keeperStatus = ClipboardKeeper::AnswerKeeperMode(argc, argv))
        return *keeperStatus;
    if (const auto copyStatus = CopyCommand::AnswerCopyCommand(argc, argv, std::cerr))
        return *copyStatus;
    if (const auto answer = CommandLine::AnswerCommandLine(argc, argv, std::cout, std::cerr);
        answer.handled)
        return answer.exitCode;
    CommandLine::NameDesktopEntry();
    Platform::PreferX11();
    if (const std::string noDisplay = CommandLine::MissingDisplayMessage(argc, argv);
        !noDisplay.empty()) {
        std::cerr << noDisplay;
        return 1;
    }
    // One window per user and display: a start while one shows brings that one forward.
    const std::string display = CommandLine::DisplayName(argc, argv);
    if (CopyCommand::BringRunningWindowToFront(display))
        return 0;
    // A global menu would take the menu bar out of the window and change its layout.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    CommandLine::WatchPlatformStart(true);
    QApplication app(argc, argv);
    CommandLine::WatchPlatformStart(false);
    QApplication::setApplicationName(Module1::ApplicationName());

    // Standard dialog buttons in Japanese, as the rest of the window.
    QTranslator qtTranslation;
    if (qtTranslation.load(u"qtbase_ja"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslation);

    Form1 window;
    window.Form_Load();
    window.show();
    int status = 0;
    {
        // `pomutaro --copy N` from a desktop shortcut and later starts; set up once the
        // window shows, and closed with the window, before the clipboard's hand-over, so
        // that a start meanwhile opens a window of its own.
        CopyServer copyServer(
            QByteArray::fromStdString(display),
            [&window](int slot) { return CopySlot(window, slot); },
            [&window] { BringToFront(window); });
        QTimer::singleShot(0, &copyServer, &CopyServer::Listen);
        status = QApplication::exec();
    }
    Platform::Current().HandOverClipboard();
    return status;
}
