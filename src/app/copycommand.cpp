#include "copycommand.h"

#include "commandline.h"
#include "copychannel.h"
#include "posix.h"

#include <QDeadlineTimer>
#include <QFile>
#include <cerrno>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

namespace CopyCommand {
namespace {

// The window answers at once; a busy window gets a few seconds.
constexpr int kAnswerMs = 5000;

constexpr std::string_view kUsage =
    "使い方: pomutaro --copy N  (N は 1 から 6 までのスロット番号です)\n"
    "Usage: pomutaro --copy N  (N is a slot number from 1 to 6)\n";
constexpr std::string_view kNoWindow =
    "ぽむたろのウィンドウが開いていません。 / No ぽむたろ window is running.\n";
constexpr std::string_view kNoAnswer =
    "ぽむたろのウィンドウが応答しませんでした。 / The ぽむたろ window did not answer.\n";

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out.
bool WaitFor(int fd, short events, const QDeadlineTimer& deadline) {
    pollfd watched{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, static_cast<int>(deadline.remainingTime()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

enum class Connection { Made, NoServer, Busy };

Connection Connect(int fd, const QByteArray& path) {
    sockaddr_un address{};
    if (!CopyChannel::SocketAddress(path, address))
        return Connection::NoServer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return Connection::Made;
    // A full queue of waiting clients: the window is there, but does not take us in.
    return errno == EAGAIN ? Connection::Busy : Connection::NoServer;
}

bool SendAll(int fd, QByteArrayView bytes, const QDeadlineTimer& deadline) {
    while (!bytes.isEmpty()) {
        const ssize_t sent =
            ::send(fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent > 0)
            bytes = bytes.sliced(sent);
        else if (errno != EINTR && (errno != EAGAIN || !WaitFor(fd, POLLOUT, deadline)))
            return false;
    }
    return true;
}

// Reads until the window's answer line is complete, the window hangs up, or time runs out.
QByteArray ReceiveReply(int fd, const QDeadlineTimer& deadline) {
    QByteArray reply;
    char buffer[CopyChannel::kMaxRequestBytes + 1];
    while (!reply.contains('\n') && reply.size() <= CopyChannel::kMaxRequestBytes) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count > 0)
            reply.append(buffer, count);
        else if (count == 0 ||
                 (errno != EINTR && (errno != EAGAIN || !WaitFor(fd, POLLIN, deadline))))
            break;
    }
    return reply;
}

ExitCode AskWindow(int slot) {
    const QString path = CopyChannel::SocketPath();
    if (path.isEmpty())
        return NoWindow;
    const Module1::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return NoWindow;
    switch (Connect(fd.get(), QFile::encodeName(path))) {
    case Connection::NoServer:
        return NoWindow;
    case Connection::Busy:
        return NoAnswer;
    case Connection::Made:
        break;
    }
    const QDeadlineTimer deadline(kAnswerMs);
    if (!SendAll(fd.get(), CopyChannel::Request(slot), deadline))
        return NoAnswer;
    return ReceiveReply(fd.get(), deadline) == CopyChannel::kReply ? Copied : NoAnswer;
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
    const ExitCode outcome = AskWindow(request.slot);
    if (outcome == NoWindow)
        err << kNoWindow;
    else if (outcome == NoAnswer)
        err << kNoAnswer;
    return outcome;
}

} // namespace CopyCommand
