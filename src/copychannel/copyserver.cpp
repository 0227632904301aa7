#include "copyserver.h"

#include "copychannel.h"

#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;
using Module1::UniqueFd;

namespace {

// How long a client may take from connecting to a complete request.
constexpr int kClientDeadlineMs = 2000;
// Clients served at the same time; more are hung up on at once.
constexpr int kMaxClients = 8;
// How often a server waiting on the side looks whether the serving window has gone.
constexpr int kStandbyIntervalMs = 2000;
// How long to wait before accepting again when the process is out of descriptors.
constexpr int kAcceptRetryMs = 500;
// How long to wait for another window that is taking the socket at this moment.
constexpr int kLockWaitMs = 200;

const sockaddr* AsSockaddr(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

enum class Probe { Live, Stale, Gone };

// Whether a server listens on the socket file at `address`. A connection attempt that the
// system refuses means nobody listens; any other outcome counts as a live server, so an
// uncertain case never removes a socket that may be in use.
Probe ProbeSocket(const sockaddr_un& address) {
    const UniqueFd probe = CopyChannel::NewSocket();
    if (!probe)
        return Probe::Live;
    if (Module1::RetryOnInterrupt(
            [&] { return ::connect(probe.get(), AsSockaddr(address), sizeof address); }) == 0)
        return Probe::Live;
    if (errno == ECONNREFUSED)
        return Probe::Stale;
    return errno == ENOENT ? Probe::Gone : Probe::Live;
}

// What stands at the socket's path, looked at without following a symbolic link.
enum class PathHolds { Nothing, OwnSocket, SomethingElse };

PathHolds WhatPathHolds(const char* path) {
    struct stat info {};
    if (::lstat(path, &info) != 0)
        return errno == ENOENT ? PathHolds::Nothing : PathHolds::SomethingElse;
    return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid() ? PathHolds::OwnSocket
                                                                : PathHolds::SomethingElse;
}

struct Listener {
    enum class State {
        Listening, // `fd` listens on the socket
        Busy,      // another server answers on the socket
        Blocked,   // something other than a socket of this user stands at the path
        Failed,    // the socket could not be made
    };
    State state = State::Failed;
    UniqueFd fd;
};

// A socket bound to `path` (mode 0600) and listening. A socket file of this user that
// nobody answers on (left by a killed window) is removed first; one that answers is never
// touched, and neither is anything else at the path (only a socket is ever probed, so a
// symbolic link is never followed).
Listener ListenAt(const QByteArray& path) {
    sockaddr_un address{};
    if (!CopyChannel::SocketAddress(path, address))
        return {};

    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd = CopyChannel::NewSocket();
        if (!fd)
            return {};
        if (::bind(fd.get(), AsSockaddr(address), sizeof address) == 0) {
            if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 ||
                ::listen(fd.get(), SOMAXCONN) != 0) {
                ::unlink(path.constData());
                return {};
            }
            return {Listener::State::Listening, std::move(fd)};
        }
        if (errno != EADDRINUSE)
            return {};
        switch (WhatPathHolds(path.constData())) {
        case PathHolds::SomethingElse:
            return {Listener::State::Blocked, {}};
        case PathHolds::Nothing:
            continue; // gone meanwhile
        case PathHolds::OwnSocket:
            break;
        }
        switch (ProbeSocket(address)) {
        case Probe::Live:
            return {Listener::State::Busy, {}};
        case Probe::Stale:
            if (::unlink(path.constData()) != 0)
                return {};
            break;
        case Probe::Gone:
            break;
        }
    }
    return {};
}

// What a client's request is answered with.
struct Handlers {
    const QByteArray& greeting;
    const CopyServer::CopySlot& copySlot;
    const CopyServer::ShowWindow& showWindow;
};

// One connected command (`pomutaro --copy N`, `--paste N` or a second start): greets
// it, collects its request as it arrives, without ever blocking, and deletes itself once
// answered, dropped or out of time.
class CommandConnection : public QObject {
public:
    CommandConnection(UniqueFd fd, const Handlers& handlers, QObject* parent)
        : QObject(parent), fd_(std::move(fd)), handlers_(handlers),
          readable_(fd_.get(), QSocketNotifier::Read, this) {
        connect(&readable_, &QSocketNotifier::activated, this, &CommandConnection::Read);
        QTimer::singleShot(kClientDeadlineMs, this, &CommandConnection::Finish);
        // A fresh connection has room for the greeting: it never waits.
        if (!Module1::WriteAll(fd_.get(), handlers_.greeting, QDeadlineTimer(0)))
            Finish();
    }

private:
    void Read() {
        const bool ended = ReadWhatArrived();
        if (request_.size() > CopyChannel::kMaxRequestBytes)
            return Finish(); // too much for any request
        if (!request_.contains('\n')) {
            if (ended)
                Finish();
            return; // a request on its way: wait for the rest, or the deadline
        }
        // A client that has only shut its sending side still gets the answer; one that has
        // gone needs none.
        if (const QByteArrayView reply = Answer(); !reply.isEmpty())
            static_cast<void>(Module1::WriteAll(fd_.get(), reply, QDeadlineTimer(0)));
        Finish();
    }

    // Carries out a well-formed request; its answer, or nothing for anything else.
    QByteArrayView Answer() {
        if (const CopyChannel::SlotRequest asked = CopyChannel::RequestedSlot(request_);
            asked.slot != 0)
            return handlers_.copySlot(asked.slot, asked.verb) ? CopyChannel::kReply
                                                              : CopyChannel::kNotCopiedReply;
        if (request_ == CopyChannel::kShowRequest) {
            handlers_.showWindow();
            return CopyChannel::kReply;
        }
        return {};
    }

    // Appends what has arrived, up to one byte more than any request; true when the
    // client has hung up (or the connection failed).
    bool ReadWhatArrived() {
        const qsizetype room = CopyChannel::kMaxRequestBytes + 1 - request_.size();
        Module1::ReadResult got = Module1::ReadUpTo(fd_.get(), room, QDeadlineTimer(0));
        request_ += got.bytes;
        using Status = Module1::ReadResult::Status;
        return got.status == Status::End || got.status == Status::Failed;
    }

    // Hangs up (after the answer, if any) and goes away.
    void Finish() {
        readable_.setEnabled(false);
        fd_ = UniqueFd();
        deleteLater();
    }

    UniqueFd fd_;
    const Handlers handlers_;
    QSocketNotifier readable_;
    QByteArray request_;
};

} // namespace

CopyServer::CopyServer(QByteArray display, CopySlot copySlot, ShowWindow showWindow,
                       QObject* parent)
    : QObject(parent), greeting_(CopyChannel::Greeting(display)), copySlot_(std::move(copySlot)),
      showWindow_(std::move(showWindow)) {}

// The clients, children of the server, are closed after it (their count goes with it).
CopyServer::~CopyServer() {
    StopServing();
}

void CopyServer::Listen() {
    if (listener_ || standby_)
        return;
    TakeSocket();
}

bool CopyServer::IsServing() const {
    return listener_.valid();
}

void CopyServer::TakeSocket() {
    const QString path = CopyChannel::SocketPath();
    if (path.isEmpty())
        return; // no private runtime folder: serve nothing rather than an open socket
    const QByteArray encodedPath = QFile::encodeName(path);

    // Two windows starting together must not both see a stale socket and each replace
    // the other's fresh one.
    QLockFile lock(path + u".lock"_s);
    Listener listener;
    if (lock.tryLock(kLockWaitMs))
        listener = ListenAt(encodedPath);
    else
        listener.state = Listener::State::Busy;

    switch (listener.state) {
    case Listener::State::Listening:
        StartServing(std::move(listener.fd), encodedPath);
        return;
    case Listener::State::Blocked:
        ReportBlockedPath(encodedPath);
        [[fallthrough]];
    case Listener::State::Busy:
        WaitOnTheSide();
        return;
    case Listener::State::Failed:
        return;
    }
}

void CopyServer::StartServing(UniqueFd listener, const QByteArray& path) {
    struct stat info {};
    if (::fstat(listener.get(), &info) != 0 || ::lstat(path.constData(), &info) != 0) {
        ::unlink(path.constData());
        return;
    }
    listener_ = std::move(listener);
    socketPath_ = path;
    socketDevice_ = info.st_dev;
    socketInode_ = info.st_ino;
    incoming_ = new QSocketNotifier(listener_.get(), QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, &CopyServer::AcceptClients);
    if (standby_)
        standby_->stop();
}

// Looks again now and then whether the socket's path has come free.
void CopyServer::WaitOnTheSide() {
    if (standby_)
        return;
    standby_ = new QTimer(this);
    standby_->setInterval(kStandbyIntervalMs);
    connect(standby_, &QTimer::timeout, this, &CopyServer::TakeSocket);
    standby_->start();
}

// Once per window: the path stays blocked until the user removes what stands there.
void CopyServer::ReportBlockedPath(const QByteArray& path) {
    if (blockedPathReported_)
        return;
    blockedPathReported_ = true;
    const QByteArray line =
        "pomutaro: " + path +
        " にソケットではないものがあるため、--copy、--paste "
        "と二度目の起動はこのウィンドウに届きません。"
        "取り除くと届くようになります。 / " +
        path +
        " is not this program's socket: --copy, --paste and a second start cannot reach this "
        "window "
        "until it is removed.\n";
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// Closes the socket and removes its file, unless the file is no longer the one this
// server bound (another window has replaced it).
void CopyServer::StopServing() {
    if (!listener_)
        return;
    delete incoming_;
    incoming_ = nullptr;
    struct stat info {};
    if (::lstat(socketPath_.constData(), &info) == 0 && info.st_dev == socketDevice_ &&
        info.st_ino == socketInode_)
        ::unlink(socketPath_.constData());
    listener_ = UniqueFd();
}

void CopyServer::AcceptClients() {
    for (;;) {
        UniqueFd client(Module1::RetryOnInterrupt([this] {
            return ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }));
        if (!client) {
            if (errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE)
                PauseAccepting(); // the waiting clients stay queued meanwhile
            return;
        }
        if (clientCount_ >= kMaxClients || !CopyChannel::PeerIsThisUser(client.get()))
            continue; // hung up on at once
        Serve(std::move(client));
    }
}

// Out of descriptors, the socket stays readable: rather than spin on it, look again later.
void CopyServer::PauseAccepting() {
    incoming_->setEnabled(false);
    QTimer::singleShot(kAcceptRetryMs, incoming_,
                       [notifier = incoming_] { notifier->setEnabled(true); });
}

void CopyServer::Serve(UniqueFd client) {
    auto* served =
        new CommandConnection(std::move(client), {greeting_, copySlot_, showWindow_}, this);
    ++clientCount_;
    connect(served, &QObject::destroyed, this, [this] { --clientCount_; });
}
