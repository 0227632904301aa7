#include "window/copyserver.h"

#include "window/copychannel.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long a client may take from connecting to a complete request.
constexpr int kClientDeadlineMs = 2000;
// Clients served at the same time; more are hung up on at once.
constexpr int kMaxClients = 8;
// How often a server waiting on the side looks whether the serving window has gone.
constexpr int kStandbyIntervalMs = 2000;
// How long to wait for another window that is taking the socket at this moment.
constexpr int kLockWaitMs = 200;

// A file descriptor, closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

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
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));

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
bool IsFromThisUser(qintptr descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

void Drop(QLocalSocket* client) {
    client->abort();
    client->deleteLater();
}

} // namespace

CopyServer::CopyServer(CopySlot copySlot, QObject* parent)
    : QObject(parent), copySlot_(std::move(copySlot)) {}

CopyServer::~CopyServer() {
    delete server_; // closes the clients while their bookkeeping still exists
}

void CopyServer::Listen() {
    if (server_ || standby_)
        return;
    TakeSocket();
}

bool CopyServer::IsServing() const {
    return server_ && server_->isListening();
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
        auto* server = new QLocalServer(this);
        if (!server->listen(listener.fd.get())) {
            delete server;
            ::unlink(encodedPath.constData());
            return;
        }
        listener.fd.release(); // the server owns it now, and removes the socket file when done
        server_ = server;
        connect(server_, &QLocalServer::newConnection, this, &CopyServer::AcceptClients);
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

void CopyServer::AcceptClients() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        if (clientCount_ >= kMaxClients || !IsFromThisUser(client->socketDescriptor())) {
            Drop(client);
            continue;
        }
        ++clientCount_;
        connect(client, &QObject::destroyed, this, [this] { --clientCount_; });
        client->setReadBufferSize(CopyChannel::kMaxRequestBytes + 1);
        QTimer::singleShot(kClientDeadlineMs, client, [client] { Drop(client); });
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { ReadRequest(client); });
        if (client->bytesAvailable() > 0)
            ReadRequest(client);
    }
}

void CopyServer::ReadRequest(QLocalSocket* client) {
    if (client->state() != QLocalSocket::ConnectedState)
        return;
    const QByteArray received = client->peek(CopyChannel::kMaxRequestBytes + 1);
    if (!received.contains('\n')) {
        if (received.size() > CopyChannel::kMaxRequestBytes)
            Drop(client);
        return; // a request on its way: wait for the rest, or the deadline
    }
    const int slot = CopyChannel::RequestedSlot(received);
    if (slot == 0) {
        Drop(client);
        return;
    }
    client->readAll();
    copySlot_(slot);
    client->write(CopyChannel::kReply);
    client->disconnectFromServer(); // sends the answer, then hangs up
}
