#include "app/copycommand.h"

#include "app/commandline.h"
#include "window/copychannel.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <string_view>

namespace CopyCommand {
namespace {

constexpr int kConnectMs = 1000;
// The window answers at once; a busy window gets a few seconds.
constexpr int kAnswerMs = 5000;

constexpr std::string_view kUsage =
    "使い方: pomutaro --copy N  (N は 1 から 6 までのスロット番号です)\n"
    "Usage: pomutaro --copy N  (N is a slot number from 1 to 6)\n";
constexpr std::string_view kNoWindow =
    "ぽむたろのウィンドウが開いていません。 / No ぽむたろ window is running.\n";
constexpr std::string_view kNoAnswer =
    "ぽむたろのウィンドウが応答しませんでした。 / The ぽむたろ window did not answer.\n";

// Reads until the window's answer line is complete, the window hangs up, or time runs out.
bool ReceiveReply(QLocalSocket& socket) {
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() <= CopyChannel::kMaxRequestBytes) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kAnswerMs))
            break;
        reply += socket.readAll();
    }
    return reply == CopyChannel::kReply;
}

ExitCode AskWindow(int slot) {
    const QString path = CopyChannel::SocketPath();
    if (path.isEmpty())
        return NoWindow;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectMs))
        return socket.error() == QLocalSocket::SocketTimeoutError ? NoAnswer : NoWindow;
    socket.write(CopyChannel::Request(slot));
    if (!socket.waitForBytesWritten(kAnswerMs))
        return NoAnswer;
    return ReceiveReply(socket) ? Copied : NoAnswer;
}

} // namespace

std::optional<int> AnswerCopyCommand(int& argc, char** argv, std::ostream& err) {
    const CommandLine::Request request = CommandLine::Parse(argc, argv);
    if (request.action == CommandLine::Action::BadCopyUsage) {
        err << kUsage;
        return BadUsage;
    }
    if (request.action != CommandLine::Action::CopySlot)
        return std::nullopt;
    const QCoreApplication app(argc, argv); // the socket's waits need an event dispatcher
    const ExitCode outcome = AskWindow(request.slot);
    if (outcome == NoWindow)
        err << kNoWindow;
    else if (outcome == NoAnswer)
        err << kNoAnswer;
    return outcome;
}

} // namespace CopyCommand
