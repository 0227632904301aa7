#include "copyclient.h"

#include "copychannel.h"
#include "posix.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace CopyChannel {
namespace {

// A connection to the socket, with what answered there.
struct WindowLink {
    RequestResult state = RequestResult::NoWindow; // Done once a window of this user has greeted
    Module1::UniqueFd fd;
    QByteArray display; // the display the greeting names
};

// Reads one line, up to `limit` bytes, from a non-blocking socket; what came when the
// line is not complete by the deadline or the peer hangs up first.
QByteArray ReadLine(int fd, qsizetype limit, const QDeadlineTimer& deadline) {
    QByteArray line;
    char buffer[kMaxGreetingBytes + 1];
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

// Connects to the socket and waits for the greeting.
WindowLink ReachWindow(const QDeadlineTimer& deadline) {
    const QString path = SocketPath();
    sockaddr_un address{};
    if (path.isEmpty() || !SocketAddress(QFile::encodeName(path), address))
        return {};
    Module1::UniqueFd fd = NewSocket();
    if (!fd)
        return {};
    if (Module1::RetryOnInterrupt([&] {
            return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }) != 0)
        // A full queue of waiting clients: the window is there, but does not take us in.
        return {errno == EAGAIN ? RequestResult::NoAnswer : RequestResult::NoWindow, {}, {}};
    if (!PeerIsThisUser(fd.get()))
        return {RequestResult::NotAWindow, {}, {}};
    const QByteArray greeting = ReadLine(fd.get(), kMaxGreetingBytes, deadline);
    if (greeting.isEmpty() && deadline.hasExpired())
        return {RequestResult::NoAnswer, {}, {}};
    std::optional<QByteArray> display = GreetingDisplay(greeting);
    if (!display)
        return {RequestResult::NotAWindow, {}, {}};
    return {RequestResult::Done, std::move(fd), std::move(*display)};
}

// Sends `request` to a greeted window; what its answer says.
RequestResult Ask(const WindowLink& window, QByteArrayView request,
                  const QDeadlineTimer& deadline) {
    if (!Module1::WriteAll(window.fd.get(), request, deadline))
        return RequestResult::NoAnswer;
    const QByteArray reply = ReadLine(window.fd.get(), kMaxRequestBytes, deadline);
    if (reply == kReply)
        return RequestResult::Done;
    return reply == kNotCopiedReply ? RequestResult::NotCopied : RequestResult::NoAnswer;
}

} // namespace

RequestResult AskToCopy(int slot, QDeadlineTimer deadline) {
    const WindowLink window = ReachWindow(deadline);
    if (window.state != RequestResult::Done)
        return window.state;
    return Ask(window, Request(Verb::Copy, slot), deadline);
}

RequestResult AskToPaste(int slot, QDeadlineTimer deadline) {
    const WindowLink window = ReachWindow(deadline);
    if (window.state != RequestResult::Done)
        return window.state;
    return Ask(window, Request(Verb::Paste, slot), deadline);
}

RequestResult AskToShow(QByteArrayView display, QDeadlineTimer deadline) {
    const WindowLink window = ReachWindow(deadline);
    if (window.state != RequestResult::Done)
        return window.state;
    if (window.display != display)
        return RequestResult::OtherDisplay;
    return Ask(window, kShowRequest, deadline);
}

} // namespace CopyChannel
