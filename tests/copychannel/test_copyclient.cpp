// The command's client against the window's real server in this process (the server on
// the main thread's event loop, the client on a thread of its own, over a real socket in
// a temporary runtime folder), and against stand-ins at the socket's path that are no
// window of this user.
#include "copychannel.h"
#include "copychannel/server_fixture.h"
#include "copyclient.h"
#include "copyserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using CopyChannel::RequestResult;

namespace {

// Bounds a hang only: every exchange with a window ends as soon as it answers.
constexpr int kDeadlineMs = 60'000;
// A peer that never greets keeps the client exactly this long. Only silent peers get it:
// one that greets may be slow to do so on a loaded machine.
constexpr int kSilentPeerMs = 300;

const QByteArray kDisplay = testing_support::kServerDisplay;

// A stand-in at the socket's path, listening as this process's user (or, with `euid`, as
// that user). It takes one client if `accepts`, sends it `greeting` (possibly nothing),
// then hangs up as `then` says, and keeps what the client sent.
class StandIn {
public:
    enum class Then {
        ReadsUntilHangUp,  // reads until the client hangs up, answering nothing
        HangsUpAfterALine, // hangs up once a request line has come, answering nothing
        HangsUpAtOnce,     // hangs up right after the greeting
    };

    StandIn(const QByteArray& path, QByteArray greeting, uid_t euid, bool accepts,
            Then then = Then::ReadsUntilHangUp)
        : greeting_(std::move(greeting)), then_(then) {
        sockaddr_un address{};
        EXPECT_TRUE(CopyChannel::SocketAddress(path, address));
        listener_ = CopyChannel::NewSocket();
        EXPECT_EQ(
            ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        // The peer's user of a connection is the one that called listen().
        const uid_t saved = ::geteuid();
        EXPECT_EQ(::seteuid(euid), 0);
        EXPECT_EQ(::listen(listener_.get(), 8), 0);
        EXPECT_EQ(::seteuid(saved), 0);
        if (accepts)
            serving_ = std::async(std::launch::async, [this] { return ServeOne(); });
    }

    // What the one client sent before the hang-up.
    QByteArray Received() { return serving_.valid() ? serving_.get() : QByteArray(); }

private:
    QByteArray ServeOne() {
        const QDeadlineTimer deadline(kDeadlineMs);
        if (Module1::WaitFor(listener_.get(), POLLIN, deadline) != Module1::WaitResult::Ready)
            return "(no client)";
        const Module1::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK));
        // A client that refuses the peer hangs up at once, maybe before the greeting is out.
        static_cast<void>(Module1::WriteAll(client.get(), greeting_, deadline));
        QByteArray received;
        while (then_ != Then::HangsUpAtOnce &&
               !(then_ == Then::HangsUpAfterALine && received.contains('\n'))) {
            const Module1::ReadResult got = Module1::ReadUpTo(client.get(), 1, deadline);
            received += got.bytes;
            if (got.status != Module1::ReadResult::Status::Limit)
                break; // the client hung up (or the deadline passed)
        }
        return received;
    }

    QByteArray greeting_;
    Then then_;
    Module1::UniqueFd listener_;
    std::future<QByteArray> serving_;
};

class CopyClientTest : public testing_support::ServerInRuntimeFolder {
protected:
    // Runs `ask` on a thread of its own while this thread's event loop serves the window;
    // nothing when it has not returned by the deadline (a failure). The thread is let go
    // then, so that a client that hangs fails the test instead of hanging it too.
    template <typename Ask> std::optional<RequestResult> WhileServing(Ask ask) {
        std::packaged_task<RequestResult()> task(ask);
        std::future<RequestResult> asked = task.get_future();
        std::thread(std::move(task)).detach();
        // Beyond the client's own deadline: a client that keeps it returns before this.
        const QDeadlineTimer deadline(2 * kDeadlineMs);
        while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "the client never returned";
                return std::nullopt;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return asked.get();
    }

    static RequestResult Copy(int slot, int deadlineMs = kDeadlineMs) {
        return CopyChannel::AskToCopy(slot, QDeadlineTimer(deadlineMs));
    }
};

// What each request gets from the window, as the command sees it.
TEST_F(CopyClientTest, TheWindowsAnswersReachTheCommand) {
    const auto server = StartServer();
    EXPECT_EQ(WhileServing([] { return Copy(3); }), RequestResult::Done);
    EXPECT_EQ(copied_, std::vector<int>{3});
    EXPECT_EQ(WhileServing([] { return CopyChannel::AskToPaste(4, QDeadlineTimer(kDeadlineMs)); }),
              RequestResult::Done);
    EXPECT_EQ(pasted_, std::vector<int>{4});

    clipboardTakes_ = false;
    EXPECT_EQ(WhileServing([] { return Copy(5); }), RequestResult::NotCopied);
    EXPECT_EQ(copied_, (std::vector<int>{3, 5}));

    EXPECT_EQ(
        WhileServing([] { return CopyChannel::AskToShow(kDisplay, QDeadlineTimer(kDeadlineMs)); }),
        RequestResult::Done);
    EXPECT_EQ(shown_, 1);
    // A window on another display is not asked to come forward.
    EXPECT_EQ(
        WhileServing([] { return CopyChannel::AskToShow("x11/:8", QDeadlineTimer(kDeadlineMs)); }),
        RequestResult::OtherDisplay);
    EXPECT_EQ(shown_, 1);
}

TEST_F(CopyClientTest, WithoutAWindowNothingIsReached) {
    EXPECT_EQ(Copy(1), RequestResult::NoWindow) << "no socket file";
    // A socket file left by a killed window: nobody listens on it.
    { StandIn killed(SocketPath(), {}, ::geteuid(), false); }
    ASSERT_TRUE(QFile::exists(QFile::decodeName(SocketPath())));
    EXPECT_EQ(Copy(1), RequestResult::NoWindow) << "a socket nobody listens on";
}

// Peers that are not a window of this user get nothing; a silent one costs the command
// its deadline, no more.
TEST_F(CopyClientTest, APeerThatIsNoWindowOfThisUserGetsNoRequest) {
    using Then = StandIn::Then;
    struct Case {
        const char* label;
        QByteArray greeting;
        bool accepts;
        Then then;
        int deadlineMs;
        RequestResult outcome;
        QByteArray received; // what the peer got from the command
    };
    const Case cases[] = {
        {"another greeting", "SSH-2.0-OpenSSH\n", true, Then::ReadsUntilHangUp, kDeadlineMs,
         RequestResult::NotAWindow, ""},
        {"a greeting without its line end", "pomutaro/1 x11/:7", true, Then::HangsUpAtOnce,
         kDeadlineMs, RequestResult::NotAWindow, ""},
        {"greets, then hangs up on the request", "pomutaro/1 x11/:7\n", true,
         Then::HangsUpAfterALine, kDeadlineMs, RequestResult::NoAnswer, "copy 2\n"},
        {"never greets", "", true, Then::ReadsUntilHangUp, kSilentPeerMs, RequestResult::NoAnswer,
         ""},
        {"never takes the connection", "", false, Then::ReadsUntilHangUp, kSilentPeerMs,
         RequestResult::NoAnswer, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StandIn peer(SocketPath(), c.greeting, ::geteuid(), c.accepts, c.then);
        EXPECT_EQ(Copy(2, c.deadlineMs), c.outcome);
        EXPECT_EQ(peer.Received(), c.received);
        ASSERT_EQ(::unlink(SocketPath().constData()), 0);
    }
}

TEST_F(CopyClientTest, AnotherUsersSocketGetsNoRequest) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "listening as another user needs root";
    constexpr uid_t kNobody = 65534;
    StandIn stranger(SocketPath(), "pomutaro/1 x11/:7\n", kNobody, true);
    EXPECT_EQ(Copy(2), RequestResult::NotAWindow);
    EXPECT_EQ(stranger.Received(), "");
}

} // namespace
