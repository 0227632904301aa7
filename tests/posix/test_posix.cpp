// Reads, writes and waits on real pipes and socket pairs: partial writes of a big text,
// calls that a real signal interrupts, a peer that has gone, deadlines and limits.
#include "posix.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Module1::FdPair;
using Status = Module1::ReadResult::Status;

// The bytes follow a cycle of 251, a prime, so a lost, doubled or swapped block of a usual buffer
// size shifts the pattern and the comparison fails: 4096 % 251 is 80. At 8 MiB the text is far
// bigger than a default pipe or socket buffer, so writing it takes a reader at the other end.
QByteArray BigText() {
    QByteArray text(8 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 251);
    return text;
}

// One row of the channel table. `socket` picks the call in Make(), and `flags` has to be the
// constant of that same kind.
struct Channel {
    const char* what;
    bool socket;
    int flags; // O_NONBLOCK or SOCK_NONBLOCK for both ends
};

// The tests read from `first` and write to `second`. For a pipe that order is fixed, so they keep
// it for sockets too.
FdPair Make(const Channel& channel) {
    return channel.socket ? Module1::MakeSocketPair(channel.flags)
                          : Module1::MakePipe(channel.flags);
}

// The order matters: AWriteIntoAFullNonBlockingChannelEndsAtItsDeadline takes the non-blocking
// rows by index, 1 and 3.
constexpr Channel kChannels[] = {
    {"pipe", false, 0},
    {"non-blocking pipe", false, O_NONBLOCK},
    {"socket pair", true, 0},
    {"non-blocking socket pair", true, SOCK_NONBLOCK},
};

TEST(Posix, ABigTextCrossesEveryKindOfChannelWhole) {
    const QByteArray text = BigText();
    for (const Channel& channel : kChannels) {
        SCOPED_TRACE(channel.what);
        FdPair ends = Make(channel);
        ASSERT_TRUE(ends.first.valid() && ends.second.valid());
        bool written = false;
        // The text does not fit in the channel, so writing and reading must overlap in two
        // threads. `written` can be a plain bool because it is read after join().
        std::thread writer([&] {
            written = Module1::WriteAll(ends.second.get(), text);
            // Closing the write end gives the reader its end of input. The limit equals the text's
            // size, and ReadAll() has to tell a text that just fits from a longer one.
            ends.second = Module1::UniqueFd();
        });
        const std::optional<QByteArray> read = Module1::ReadAll(ends.first.get(), text.size());
        // Join comes before the assertions: a failing ASSERT returns from the test, and destroying
        // a thread that is still joinable ends the process.
        writer.join();
        EXPECT_TRUE(written);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(*read == text);
    }
}

// Counts SIGUSR1, installed without SA_RESTART so that it interrupts a blocked call.
std::atomic<int> interruptions{0};
// A signal handler may do very little; adding to a lock-free atomic is among what is allowed.
extern "C" void CountInterruption(int) {
    interruptions.fetch_add(1);
}

// Installs the handler for its lifetime and puts the previous one back. The setting is
// process-wide and the default action of SIGUSR1 ends the process, so the object must exist before
// the first signal and outlive the last. The tests declare it first and join their threads before
// it goes.
class Interruptions {
public:
    Interruptions() {
        struct sigaction action {};
        action.sa_handler = CountInterruption;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~Interruptions() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    Interruptions(const Interruptions&) = delete;
    Interruptions& operator=(const Interruptions&) = delete;

    // Sends SIGUSR1 to `thread` and waits until its handler has run.
    static void Interrupt(pthread_t thread) {
        // The count is taken before the signal is sent. Taken after, it could already include this
        // signal, and the loop would wait for one that does not come. Waiting for each handler
        // also keeps two pending signals from merging into one.
        const int before = interruptions.load();
        ::pthread_kill(thread, SIGUSR1);
        while (interruptions.load() == before)
            std::this_thread::yield();
    }

private:
    struct sigaction previous_ {};
};

// Bytes written to the pipe and not yet read. If the ioctl fails, the 0 stays and the pipe counts
// as empty.
int PipeFill(int readEnd) {
    int queued = 0;
    ::ioctl(readEnd, FIONREAD, &queued);
    return queued;
}

TEST(Posix, AWriteThatSignalsInterruptWhileThePipeIsFullGoesOnWithTheRest) {
    const Interruptions handler;
    const QByteArray text = BigText();
    FdPair ends = Module1::MakePipe();
    ASSERT_TRUE(ends.first.valid());
    const int capacity = ::fcntl(ends.first.get(), F_GETPIPE_SZ);
    std::atomic<bool> written{false};
    // This thread cannot finish before ReadAll() below starts, as the text is larger than the
    // pipe. Its handle is therefore still good for all three signals.
    std::thread writer([&] {
        written = Module1::WriteAll(ends.second.get(), text);
        ends.second = Module1::UniqueFd();
    });
    // Each time the pipe is full the writer is blocked in write(): a signal makes that
    // write return part of its bytes, or fail with EINTR when it had written none.
    for (int round = 0; round < 3; ++round) {
        // Nothing is read during these rounds, so the pipe stays full after the first. The first
        // signal can cut short a write that has moved bytes; the later ones find no room for
        // another byte.
        while (PipeFill(ends.first.get()) < capacity)
            std::this_thread::yield();
        Interruptions::Interrupt(writer.native_handle());
    }
    const std::optional<QByteArray> read = Module1::ReadAll(ends.first.get(), text.size());
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == text);
}

TEST(Posix, WaitsAndReadsThatSignalsInterruptGoOnUntilTheInputComes) {
    const Interruptions handler;
    for (const bool waitFirst : {true, false}) {
        SCOPED_TRACE(waitFirst ? "WaitFor" : "ReadUpTo");
        FdPair ends = Module1::MakePipe();
        ASSERT_TRUE(ends.first.valid());
        // The test's own thread is the one that waits and reads, so the sender needs its handle to
        // signal it.
        const pthread_t reader = ::pthread_self();
        std::thread sender([&] {
            for (int round = 0; round < 3; ++round)
                Interruptions::Interrupt(reader);
            // All three signals are handled before the first byte is sent, so a wait that reports
            // Ready early would be wrong. The text is 6 bytes of UTF-8, well under the limit of
            // 100, so the read finishes with End.
            EXPECT_TRUE(Module1::WriteAll(ends.second.get(), "ぽむ"));
            ends.second = Module1::UniqueFd();
        });
        if (waitFirst) {
            EXPECT_EQ(Module1::WaitFor(ends.first.get(), POLLIN, QDeadlineTimer::Forever),
                      Module1::WaitResult::Ready);
        }
        const Module1::ReadResult read = Module1::ReadUpTo(ends.first.get(), 100);
        sender.join();
        EXPECT_EQ(read.status, Status::End);
        EXPECT_EQ(read.bytes, QByteArray("ぽむ"));
    }
}

// Writing to a socket whose peer is closed raises SIGPIPE by default, which would end the test
// program. The write must come back with EPIPE instead.
TEST(Posix, ASocketWhosePeerHasGoneFailsTheWriteWithoutEndingTheProcess) {
    FdPair ends = Module1::MakeSocketPair();
    ASSERT_TRUE(ends.first.valid());
    ends.second = Module1::UniqueFd();
    errno = 0;
    EXPECT_FALSE(Module1::WriteAll(ends.first.get(), QByteArray(100000, 'x')));
    EXPECT_EQ(errno, EPIPE);
}

TEST(Posix, DeadlinesEndWaitsOnSilentChannels) {
    for (const Channel& channel : kChannels) {
        SCOPED_TRACE(channel.what);
        FdPair ends = Make(channel);
        ASSERT_TRUE(ends.first.valid());
        // A deadline of 0 has already passed, so this asks for the present state without blocking.
        EXPECT_EQ(Module1::WaitFor(ends.first.get(), POLLIN, QDeadlineTimer(0)),
                  Module1::WaitResult::TimedOut);
        // Three bytes fit in the channel's buffer, so no second thread is needed. The read below
        // must still collect them although its deadline has passed.
        ASSERT_TRUE(Module1::WriteAll(ends.second.get(), "abc"));
        // The writer stays open: what came is returned, and the end is not claimed.
        const Module1::ReadResult read =
            Module1::ReadUpTo(ends.first.get(), 100, QDeadlineTimer(0));
        EXPECT_EQ(read.status, Status::TimedOut);
        EXPECT_EQ(read.bytes, QByteArray("abc"));
        // "abc" has been taken by now and the writer is still open, so ReadAll() has no end to
        // report and gives nullopt, not an empty text.
        EXPECT_EQ(Module1::ReadAll(ends.first.get(), 100, QDeadlineTimer(0)), std::nullopt);
    }
}

TEST(Posix, AWriteIntoAFullNonBlockingChannelEndsAtItsDeadline) {
    // Just the non-blocking rows: on a blocking descriptor write() itself could sleep in the
    // kernel past the deadline. The read end stays open, so the failure is the deadline's and not
    // EPIPE.
    for (const Channel& channel : {kChannels[1], kChannels[3]}) {
        SCOPED_TRACE(channel.what);
        FdPair ends = Make(channel);
        ASSERT_TRUE(ends.first.valid());
        errno = 0;
        EXPECT_FALSE(Module1::WriteAll(ends.second.get(), BigText(), QDeadlineTimer(0)));
        EXPECT_EQ(errno, ETIMEDOUT);
    }
}

// The two readers differ at the limit. With "abcdef" and limit 6, ReadUpTo() stops at Limit
// without claiming the end, while ReadAll() returns the text because nothing follows it. With
// limit 3, ReadAll() gives nullopt instead of a cut text. Empty input is a valid empty text.
TEST(Posix, ReadsStopAtTheirLimit) {
    const struct {
        const char* input;
        qsizetype limit;
        Status status;
        const char* bytes;
        std::optional<QByteArray> all; // ReadAll with the same limit
    } cases[] = {
        {"", 5, Status::End, "", QByteArray("")},
        {"abcdef", 3, Status::Limit, "abc", std::nullopt},
        {"abcdef", 6, Status::Limit, "abcdef", QByteArray("abcdef")},
        {"abcdef", 7, Status::End, "abcdef", QByteArray("abcdef")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " up to " << c.limit);
        for (const bool all : {false, true}) {
            // Reading consumes the input, so each reader gets a pipe of its own. The short input
            // fits in the buffer and can be written and closed before the read.
            FdPair ends = Module1::MakePipe();
            ASSERT_TRUE(Module1::WriteAll(ends.second.get(), c.input));
            ends.second = Module1::UniqueFd();
            if (all) {
                EXPECT_EQ(Module1::ReadAll(ends.first.get(), c.limit), c.all);
                continue;
            }
            const Module1::ReadResult read = Module1::ReadUpTo(ends.first.get(), c.limit);
            EXPECT_EQ(read.status, c.status);
            EXPECT_EQ(read.bytes, QByteArray(c.bytes));
        }
    }
}

} // namespace
