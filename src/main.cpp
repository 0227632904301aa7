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
    // `pomutaro --copy N` from a desktop shortcut; set up once the window shows.
    CopyServer copyServer([&window](int slot) { (void)window.CopySlot(slot - 1); });
    QTimer::singleShot(0, &copyServer, &CopyServer::Listen);
    const int status = QApplication::exec();
    Platform::Current().HandOverClipboard();
    return status;
}
