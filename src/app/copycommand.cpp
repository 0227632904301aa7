#include "copycommand.h"

#include "commandline.h"
#include "copychannel.h"
#include "posix.h"

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <optional>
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
constexpr std::string_view kNotAWindow =
    "ぽむたろのソケットで、ぽむたろのウィンドウではないものが応答しました。 / Something other "
    "than a ぽむたろ window answers at ぽむたろ's socket.\n";
constexpr std::string_view kNotCopied =
    "ぽむたろのウィンドウはクリップボードにコピーできませんでした (ネイティブ Wayland では"
    "フォーカスのないウィンドウはコピーできません)。QT_QPA_PLATFORM を指定せずに起動すると "
    "XWayland で動き、コピーできます。 / The ぽむたろ window could not copy to the clipboard "
    "(on native Wayland a window without the focus cannot); started without QT_QPA_PLATFORM "
    "it runs through XWayland, where it can.\n";
constexpr std::string_view kNoAnswer =
    "ぽむたろのウィンドウが応答しませんでした。 / The ぽむたろ window did not answer.\n";

// A connection to the program's socket, with what answered there.
struct WindowLink {
    enum class State {
        Reached,    // a window of this user greeted; `display` is the one it shows on
        NoWindow,   // nothing listens at the socket's path
        Busy,       // a window is there but did not greet or take the connection in time
        NotAWindow, // another user, or something that does not greet as a window
    };
    State state = State::NoWindow;
    Module1::UniqueFd fd;
    QByteArray display;
};

// True when the peer of a connected socket runs as this program's user.
bool IsFromThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

// Reads one line, up to `limit` bytes, from a non-blocking socket; what came when the
// line is not complete by the deadline or the peer hangs up first.
QByteArray ReadLine(int fd, qsizetype limit, const QDeadlineTimer& deadline) {
    QByteArray line;
    char buffer[CopyChannel::kMaxGreetingBytes + 1];
    while (!line.contains('\n') && line.size() <= limit) {
        if (Module1::WaitFor(fd, POLLIN, deadline) != Module1::WaitResult::Ready)
            break;
        const ssize_t count = Module1::RetryOnInterrupt([&] {
            return ::recv(fd, buffer, std::min<size_t>(sizeof buffer, limit + 1 - line.size()), 0);
        });
        if (count <= 0 && !(count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            break;
        if (count > 0)
            line.append(buffer, count);
    }
    return line;
}

// Connects to the socket and waits for the greeting. The window may be reached through
// whatever stands at the socket's path, so nothing is sent to a peer of another user or
// one that does not greet as a window.
WindowLink ReachWindow(const QDeadlineTimer& deadline) {
    using State = WindowLink::State;
    const QString path = CopyChannel::SocketPath();
    sockaddr_un address{};
    if (path.isEmpty() || !CopyChannel::SocketAddress(QFile::encodeName(path), address))
        return {};
    Module1::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return {};
    if (Module1::RetryOnInterrupt([&] {
            return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }) != 0)
        // A full queue of waiting clients: the window is there, but does not take us in.
        return {errno == EAGAIN ? State::Busy : State::NoWindow, {}, {}};
    if (!IsFromThisUser(fd.get()))
        return {State::NotAWindow, {}, {}};
    const QByteArray greeting = ReadLine(fd.get(), CopyChannel::kMaxGreetingBytes, deadline);
    if (greeting.isEmpty() && deadline.hasExpired())
        return {State::Busy, {}, {}};
    std::optional<QByteArray> display = CopyChannel::GreetingDisplay(greeting);
    if (!display)
        return {State::NotAWindow, {}, {}};
    return {State::Reached, std::move(fd), std::move(*display)};
}

// Sends `request` to a greeted window; its answer line, or what came of it.
QByteArray Ask(const WindowLink& window, QByteArrayView request, const QDeadlineTimer& deadline) {
    if (!Module1::WriteAll(window.fd.get(), request, deadline))
        return {};
    return ReadLine(window.fd.get(), CopyChannel::kMaxRequestBytes, deadline);
}

enum class CopyOutcome { Copied, NoWindow, NotAWindow, NotCopied, NoAnswer };

CopyOutcome AskToCopy(int slot) {
    const QDeadlineTimer deadline(kAnswerMs);
    const WindowLink window = ReachWindow(deadline);
    switch (window.state) {
    case WindowLink::State::NoWindow:
        return CopyOutcome::NoWindow;
    case WindowLink::State::NotAWindow:
        return CopyOutcome::NotAWindow;
    case WindowLink::State::Busy:
        return CopyOutcome::NoAnswer;
    case WindowLink::State::Reached:
        break;
    }
    const QByteArray reply = Ask(window, CopyChannel::Request(slot), deadline);
    if (reply == CopyChannel::kReply)
        return CopyOutcome::Copied;
    return reply == CopyChannel::kNotCopiedReply ? CopyOutcome::NotCopied : CopyOutcome::NoAnswer;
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
    switch (AskToCopy(request.slot)) {
    case CopyOutcome::Copied:
        return Copied;
    case CopyOutcome::NoWindow:
        err << kNoWindow;
        return NoWindow;
    case CopyOutcome::NotAWindow:
        err << kNotAWindow;
        return NoWindow;
    case CopyOutcome::NotCopied:
        err << kNotCopied;
        return NoAnswer;
    case CopyOutcome::NoAnswer:
        break;
    }
    err << kNoAnswer;
    return NoAnswer;
}

bool BringRunningWindowToFront(QByteArrayView display) {
    const QDeadlineTimer deadline(kAnswerMs);
    const WindowLink window = ReachWindow(deadline);
    return window.state == WindowLink::State::Reached && window.display == display &&
           Ask(window, CopyChannel::kShowRequest, deadline) == CopyChannel::kReply;
}

} // namespace CopyCommand
