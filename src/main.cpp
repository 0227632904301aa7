#include "clipboardkeeper.h"
#include "commandline.h"
#include "copycommand.h"
#include "copyserver.h"
#include "desktop.h"
#include "existence.h"
#include "fdstream.h"
#include "form1.h"
#include "lazytranslation.h"
#include "platform.h"
#include "posix.h"
#include "shortcutscommand.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <optional>
#include <string>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Says once on the error output when the copied text is too long to outlive the window.
void ReportClipboardHandOver(Platform::ClipboardHandOver handOver) {
    if (handOver != Platform::ClipboardHandOver::TooLong)
        return;
    const QString limit = QString::number(ClipboardKeeper::kLongestText);
    const QString message =
        u"pomutaro: コピーした文字は長すぎるため、終了後はクリップボードに残せません (上限 "_s +
        limit +
        u" 文字) / The copied text is too long to stay on the clipboard after the "
        u"window closes (at most "_s +
        limit + u" characters).\n"_s;
    (void)Module1::WriteAll(STDERR_FILENO, message.toUtf8());
}

// Answers a command line that asks for something other than the window (--copy, --paste,
// --shortcuts, --help...). A plain start, with no arguments, makes no C++ stream at all.
std::optional<int> AnswerCommand(int& argc, char** argv) {
    if (argc < 2)
        return std::nullopt;
    Module1::FdOutputStream out(STDOUT_FILENO);
    Module1::FdOutputStream err(STDERR_FILENO);
    if (const auto copyStatus = CopyCommand::AnswerSlotCommand(argc, argv, err))
        return copyStatus;
    const CommandLine::ShortcutsCommand shortcuts = [](std::string_view verb, std::ostream& answer,
                                                       std::ostream& problem) {
        return ShortcutsCommand::Run(verb, answer, problem);
    };
    if (const auto answer = CommandLine::AnswerCommandLine(argc, argv, out, err, shortcuts);
        answer.handled)
        return answer.exitCode;
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    ClipboardKeeper::HandOverToLightKeeper(argc, argv);
    if (const auto keeperStatus = ClipboardKeeper::AnswerKeeperMode(argc, argv))
        return *keeperStatus;
    Module1::KeepFreedMemoryForBigTexts(); // not in the keeper, which holds one text
    if (const auto commandStatus = AnswerCommand(argc, argv))
        return *commandStatus;
    // Docks and task bars show the name and icon of the desktop entry the window belongs to.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(CommandLine::ApplicationId));
    Platform::PreferX11();
    if (const std::string noDisplay = CommandLine::MissingDisplayMessage(argc, argv);
        !noDisplay.empty()) {
        (void)Module1::WriteAll(STDERR_FILENO,
                                QByteArrayView(noDisplay.data(), qsizetype(noDisplay.size())));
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
    LazyTranslation qtTranslation(
        u"qtbase_ja"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath), Qt::LeftToRight);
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
            [&window](int slot, CopyChannel::Verb verb) {
                return verb == CopyChannel::Verb::Paste ? window.CopySlotForPaste(slot - 1)
                                                        : window.CopySlot(slot - 1);
            },
            [&window] { Module1::BringToFront(&window); }); // a second start
        QTimer::singleShot(0, &copyServer, &CopyServer::Listen);
        status = QApplication::exec();
    }
    ReportClipboardHandOver(Platform::Current().HandOverClipboard());
    return status;
}
