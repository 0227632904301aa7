#include "app/copycommand.h"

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

// The slot that the argument names: exactly one digit from 1 to 6; 0 for anything else.
int SlotArgument(std::string_view argument) {
    if (argument.size() != 1)
        return 0;
    const int slot = argument[0] - '0';
    return slot >= CopyChannel::kFirstSlot && slot <= CopyChannel::kLastSlot ? slot : 0;
}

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
    if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != "--copy")
        return std::nullopt;
    const int slot = argc == 3 ? SlotArgument(argv[2]) : 0;
    if (slot == 0) {
        err << kUsage;
        return BadUsage;
    }
    const QCoreApplication app(argc, argv); // the socket's waits need an event dispatcher
    const ExitCode outcome = AskWindow(slot);
    if (outcome == NoWindow)
        err << kNoWindow;
    else if (outcome == NoAnswer)
        err << kNoAnswer;
    return outcome;
}

} // namespace CopyCommand
