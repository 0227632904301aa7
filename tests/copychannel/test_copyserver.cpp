// The window's copy server in this process, with raw clients on its socket: what each
// kind of request gets, and what happens to the socket file when the server goes.
#include "copychannel.h"
#include "copyserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Bounds a hang only: every exchange ends as soon as the server hangs up.
constexpr int kDeadlineMs = 60'000;

class CopyServerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_TRUE(QFile::setPermissions(runtime_.path(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    std::unique_ptr<CopyServer> StartServer() {
        auto server = std::make_unique<CopyServer>([this](int slot) { copied_.push_back(slot); });
        server->Listen();
        return server;
    }

    QByteArray SocketPath() const { return QFile::encodeName(CopyChannel::SocketPath()); }

    // Connects, sends `payload`, shuts the sending side when asked, and returns what the
    // server answers before it hangs up, running the event loop meanwhile.
    QByteArray Exchange(const QByteArray& payload, bool shutSending) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        EXPECT_TRUE(CopyChannel::SocketAddress(SocketPath(), address));
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        EXPECT_EQ(
            ::send(fd, payload.constData(), static_cast<size_t>(payload.size()), MSG_NOSIGNAL),
            payload.size());
        if (shutSending)
            ::shutdown(fd, SHUT_WR);
        QByteArray answer;
        const QDeadlineTimer deadline(kDeadlineMs);
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            char buffer[64];
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count > 0)
                answer.append(buffer, count);
            else if (count == 0 || (errno != EAGAIN && errno != EINTR))
                break; // hung up
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "the server never hung up";
                break;
            }
        }
        ::close(fd);
        return answer;
    }

    QTemporaryDir runtime_;
    QByteArray saved_;
    std::vector<int> copied_;
};

TEST_F(CopyServerTest, EachKindOfRequestGetsItsAnswer) {
    const auto server = StartServer();
    ASSERT_TRUE(server->IsServing());
    struct Case {
        const char* label;
        QByteArray payload;
        bool shutSending;
        QByteArray answer;
        std::vector<int> copied;
    };
    const Case cases[] = {
        {"request", "copy 3\n", false, "ok\n", {3}},
        {"request, then the sending side shut", "copy 6\n", true, "ok\n", {6}},
        {"nothing, then hung up", "", true, "", {}},
        {"half a request, then hung up", "copy ", true, "", {}},
        {"slot out of range", "copy 7\n", false, "", {}},
        {"two requests", "copy 1\ncopy 2\n", false, "", {}},
        {"more than any request", QByteArray(100, 'x'), false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        copied_.clear();
        EXPECT_EQ(Exchange(c.payload, c.shutSending), c.answer);
        EXPECT_EQ(copied_, c.copied);
    }
}

TEST_F(CopyServerTest, SocketIsPrivateAndGoesWithTheServer) {
    auto server = StartServer();
    ASSERT_TRUE(server->IsServing());
    struct stat info {};
    ASSERT_EQ(::lstat(SocketPath().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    server.reset();
    EXPECT_NE(::lstat(SocketPath().constData(), &info), 0) << "the socket file stayed";
}

// A socket file that is no longer the one this server bound belongs to someone else.
TEST_F(CopyServerTest, SocketFileReplacedMeanwhileIsLeftAlone) {
    auto server = StartServer();
    ASSERT_TRUE(server->IsServing());
    ASSERT_EQ(::unlink(SocketPath().constData()), 0);
    QFile other(QFile::decodeName(SocketPath()));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    server.reset();
    EXPECT_TRUE(QFile::exists(QFile::decodeName(SocketPath())));
}

// A second server waits while the first serves, and never takes the first one's socket.
TEST_F(CopyServerTest, SecondServerLeavesTheServingOneAlone) {
    const auto first = StartServer();
    const auto second = StartServer();
    EXPECT_TRUE(first->IsServing());
    EXPECT_FALSE(second->IsServing());
    EXPECT_EQ(Exchange("copy 2\n", false), "ok\n");
}

} // namespace
