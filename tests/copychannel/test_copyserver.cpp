// The window's copy server in this process, with raw clients on its socket: what each
// kind of request gets, and what happens to the socket file when the server goes.
#include "copychannel.h"
#include "copychannel/server_fixture.h"
#include "copyserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <functional>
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

const QByteArray kDisplay = testing_support::kServerDisplay;
const QByteArray kGreeting = "pomutaro/1 x11/:7\n";

// Catches what this process writes on its error output while it lives.
class ErrorOutput {
public:
    ErrorOutput() {
        EXPECT_TRUE(file_.open());
        std::fflush(stderr);
        saved_ = Module1::UniqueFd(::dup(STDERR_FILENO));
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~ErrorOutput() { Restore(); }
    QByteArray Take() {
        Restore();
        file_.seek(0);
        return file_.readAll();
    }

private:
    void Restore() {
        if (!saved_)
            return;
        std::fflush(stderr);
        ::dup2(saved_.get(), STDERR_FILENO);
        saved_ = Module1::UniqueFd();
    }

    QTemporaryFile file_;
    Module1::UniqueFd saved_;
};

class CopyServerTest : public testing_support::ServerInRuntimeFolder {
protected:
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
        std::vector<int> pasted;
    };
    const Case cases[] = {
        {"request", "copy 3\n", false, "ok\n", {3}, {}},
        {"request, then the sending side shut", "copy 6\n", true, "ok\n", {6}, {}},
        {"paste request", "paste 4\n", false, "ok\n", {}, {4}},
        {"paste request, then the sending side shut", "paste 1\n", true, "ok\n", {}, {1}},
        {"nothing, then hung up", "", true, "", {}, {}},
        {"half a request, then hung up", "copy ", true, "", {}, {}},
        {"slot out of range", "copy 7\n", false, "", {}, {}},
        {"paste slot out of range", "paste 0\n", false, "", {}, {}},
        {"paste without its slot", "paste\n", false, "", {}, {}},
        {"paste with two spaces", "paste  2\n", false, "", {}, {}},
        {"two requests", "copy 1\ncopy 2\n", false, "", {}, {}},
        {"a paste and a copy", "paste 1\ncopy 2\n", false, "", {}, {}},
        {"more than any request", QByteArray(100, 'x'), false, "", {}, {}},
        {"show with something after it", "show\nx", false, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        copied_.clear();
        pasted_.clear();
        EXPECT_EQ(Exchange(c.payload, c.shutSending), kGreeting + c.answer);
        EXPECT_EQ(copied_, c.copied);
        EXPECT_EQ(pasted_, c.pasted);
    }
    EXPECT_EQ(shown_, 0);
}

// A copy that the clipboard did not take is answered as such, never as done; a show
// request brings the window forward.
TEST_F(CopyServerTest, AnswersSayWhatTheWindowDid) {
    const auto server = StartServer();
    ASSERT_TRUE(server->IsServing());
    clipboardTakes_ = false;
    EXPECT_EQ(Exchange("copy 2\n", false), kGreeting + "not-copied\n");
    EXPECT_EQ(copied_, std::vector<int>{2});
    EXPECT_EQ(Exchange("paste 3\n", false), kGreeting + "not-copied\n");
    EXPECT_EQ(pasted_, std::vector<int>{3});
    EXPECT_EQ(Exchange("show\n", false), kGreeting + "ok\n");
    EXPECT_EQ(shown_, 1);
}

// Anything but a socket of this user at the socket's path is never followed, removed or
// written over: the server reports it once and takes the path once it has gone.
TEST_F(CopyServerTest, SomethingElseAtTheSocketPathIsLeftAloneAndReportedOnce) {
    // Another program's socket elsewhere, which a symbolic link at the path points to.
    const QByteArray otherPath = QFile::encodeName(runtime_.path()) + "/other.socket";
    const Module1::UniqueFd other(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_un otherAddress{};
    ASSERT_TRUE(CopyChannel::SocketAddress(otherPath, otherAddress));
    ASSERT_EQ(
        ::bind(other.get(), reinterpret_cast<const sockaddr*>(&otherAddress), sizeof otherAddress),
        0);
    ASSERT_EQ(::listen(other.get(), 8), 0);

    const QByteArray path = SocketPath();
    struct Case {
        const char* label;
        std::function<void()> make;
        mode_t kind;
    };
    const Case cases[] = {
        {"regular file",
         [&] { ASSERT_TRUE(QFile(QFile::decodeName(path)).open(QIODevice::WriteOnly)); }, S_IFREG},
        {"folder", [&] { ASSERT_EQ(::mkdir(path.constData(), 0700), 0); }, S_IFDIR},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); }, S_IFIFO},
        {"symbolic link to another socket",
         [&] { ASSERT_EQ(::symlink(otherPath.constData(), path.constData()), 0); }, S_IFLNK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.make();
        ErrorOutput errors;
        auto server = StartServer();
        EXPECT_FALSE(server->IsServing());
        // The server looks again on the side, taking its lock file in the runtime folder
        // each time: still blocked, and nothing more said.
        QFileSystemWatcher watcher({runtime_.path()});
        QSignalSpy looked(&watcher, &QFileSystemWatcher::directoryChanged);
        const QDeadlineTimer lookDeadline(kDeadlineMs);
        while (looked.isEmpty() && !lookDeadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(looked.isEmpty()) << "the server never looked again";
        const QByteArray said = errors.Take();
        EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(path)) << said.toStdString();
        struct stat info {};
        ASSERT_EQ(::lstat(path.constData(), &info), 0) << "the file was removed";
        EXPECT_EQ(info.st_mode & S_IFMT, c.kind) << "the file was replaced";
        EXPECT_EQ(::accept(other.get(), nullptr, nullptr), -1) << "the link was followed";

        // Once the user removes it, the server takes the path.
        ASSERT_EQ(::remove(path.constData()), 0);
        const QDeadlineTimer deadline(kDeadlineMs);
        while (!server->IsServing() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(server->IsServing());
        EXPECT_EQ(Exchange("copy 1\n", false), kGreeting + "ok\n");
        server.reset();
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
    EXPECT_EQ(Exchange("copy 2\n", false), kGreeting + "ok\n");
}

} // namespace
