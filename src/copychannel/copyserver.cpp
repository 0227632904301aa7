#include "copyserver.h"

#include "copychannel.h"

#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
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

UniqueFd NewSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

const sockaddr* AsSockaddr(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

enum class Probe { Live, Stale, Gone };

// Whether a server listens on the socket file at `address`. A connection attempt that the
// system refuses means nobody listens; any other outcome counts as a live server, so an
// uncertain case never removes a socket that may be in use.
Probe ProbeSocket(const sockaddr_un& address) {
    const UniqueFd probe = NewSocket();
    if (!probe)
        return Probe::Live;
    if (::connect(probe.get(), AsSockaddr(address), sizeof address) == 0)
        return Probe::Live;
    if (errno == ECONNREFUSED)
        return Probe::Stale;
    return errno == ENOENT ? Probe::Gone : Probe::Live;
}

// True for a socket file of this user: the only kind of file that a stale check removes.
bool IsOwnSocketFile(const char* path) {
    struct stat info {};
    return ::lstat(path, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

struct Listener {
    UniqueFd fd;       // listening when valid
    bool busy = false; // another server answers on the socket
};

// A socket bound to `path` (mode 0600) and listening. A socket file that nobody answers
// on (left by a killed window) is removed first; one that answers is never touched.
Listener ListenAt(const QByteArray& path) {
    sockaddr_un address{};
    if (!CopyChannel::SocketAddress(path, address))
        return {};

    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd = NewSocket();
        if (!fd)
            return {};
        if (::bind(fd.get(), AsSockaddr(address), sizeof address) == 0) {
            if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 ||
                ::listen(fd.get(), SOMAXCONN) != 0) {
                ::unlink(path.constData());
                return {};
            }
            return {std::move(fd), false};
        }
        if (errno != EADDRINUSE)
            return {};
        switch (ProbeSocket(address)) {
        case Probe::Live:
            return {UniqueFd(), true};
        case Probe::Stale:
            if (!IsOwnSocketFile(path.constData()) || ::unlink(path.constData()) != 0)
                return {};
            break;
        case Probe::Gone:
            break;
        }
    }
    return {};
}

// True when the peer of a connected socket runs as this program's user.
bool IsFromThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

// One connected client: collects its request as it arrives, without ever blocking, and
// deletes itself once answered, dropped or out of time.
class CopyClient : public QObject {
public:
    CopyClient(UniqueFd fd, const CopyServer::CopySlot& copySlot, QObject* parent)
        : QObject(parent), fd_(std::move(fd)), copySlot_(copySlot),
          readable_(fd_.get(), QSocketNotifier::Read, this) {
        connect(&readable_, &QSocketNotifier::activated, this, &CopyClient::Read);
        QTimer::singleShot(kClientDeadlineMs, this, &CopyClient::Finish);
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
        if (const int slot = CopyChannel::RequestedSlot(request_); slot != 0) {
            copySlot_(slot);
            // A client that has only shut its sending side still gets the answer.
            ::send(fd_.get(), CopyChannel::kReply, std::strlen(CopyChannel::kReply),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        Finish();
    }

    // Appends what has arrived, up to one byte more than any request; true when the
    // client has hung up (or the connection failed).
    bool ReadWhatArrived() {
        char buffer[CopyChannel::kMaxRequestBytes + 1];
        while (request_.size() <= CopyChannel::kMaxRequestBytes) {
            const ssize_t count = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (count > 0) {
                request_.append(buffer, count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
        return false;
    }

    // Hangs up (after the answer, if any) and goes away.
    void Finish() {
        readable_.setEnabled(false);
        fd_ = UniqueFd();
        deleteLater();
    }

    UniqueFd fd_;
    const CopyServer::CopySlot& copySlot_;
    QSocketNotifier readable_;
    QByteArray request_;
};

} // namespace

CopyServer::CopyServer(CopySlot copySlot, QObject* parent)
    : QObject(parent), copySlot_(std::move(copySlot)) {}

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
        listener.busy = true;

    if (listener.fd) {
        struct stat info {};
        if (::fstat(listener.fd.get(), &info) != 0 ||
            ::lstat(encodedPath.constData(), &info) != 0) {
            ::unlink(encodedPath.constData());
            return;
        }
        listener_ = std::move(listener.fd);
        socketPath_ = encodedPath;
        socketDevice_ = info.st_dev;
        socketInode_ = info.st_ino;
        incoming_ = new QSocketNotifier(listener_.get(), QSocketNotifier::Read, this);
        connect(incoming_, &QSocketNotifier::activated, this, &CopyServer::AcceptClients);
        if (standby_)
            standby_->stop();
        return;
    }
    if (listener.busy && !standby_) {
        standby_ = new QTimer(this);
        standby_->setInterval(kStandbyIntervalMs);
        connect(standby_, &QTimer::timeout, this, &CopyServer::TakeSocket);
        standby_->start();
    }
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
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE)
                PauseAccepting(); // the waiting clients stay queued meanwhile
            return;
        }
        if (clientCount_ >= kMaxClients || !IsFromThisUser(client.get()))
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
    auto* served = new CopyClient(std::move(client), copySlot_, this);
    ++clientCount_;
    connect(served, &QObject::destroyed, this, [this] { --clientCount_; });
}
