#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>
#include <cerrno>
#include <optional>
#include <utility>

// Small helpers over the system's own calls.
namespace Module1 {

// A file descriptor, closed when it goes out of scope; invalid (-1) when empty.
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
    ~UniqueFd();

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up, to be closed by the caller (whose close may report an error).
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return valid(); }

private:
    int fd_ = -1;
};

// Both ends of a new pipe or socket pair, closed on exec; empty ends when it could not be
// made (errno says why).
struct FdPair {
    UniqueFd first;
    UniqueFd second;
};
[[nodiscard]] FdPair MakePipe(int flags = 0);
[[nodiscard]] FdPair MakeSocketPair(int type = 0);

// Runs `call` (a system call that returns -1 and sets errno on failure) again for as
// long as a signal interrupts it (EINTR); its first other result.
template <typename Call> [[nodiscard]] auto RetryOnInterrupt(Call&& call) {
    while (true) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

// How a wait on a descriptor ended.
enum class WaitResult {
    Ready,    // one of the events came, or the descriptor hung up or failed (a read or
              // write then says which)
    TimedOut, // the deadline passed first
    Failed,   // the wait itself failed (errno says why)
};

// Waits until `fd` is ready for `events` (poll's POLLIN, POLLOUT, ...) or `deadline`
// passes; a signal does not end the wait.
[[nodiscard]] WaitResult WaitFor(int fd, short events, QDeadlineTimer deadline);

// Writes all of `bytes` to `fd` (a pipe, a socket or a file, blocking or not): a write
// that takes only part, or that a signal interrupts, goes on with the rest. A socket
// whose peer has gone gives false (EPIPE) rather than SIGPIPE. False when the write
// failed or `deadline` passed first (errno says why; ETIMEDOUT for the deadline). A
// socket or a non-blocking descriptor keeps the deadline exactly; on a blocking pipe or
// file it is looked at before each write, which itself may block while the reader is slow.
[[nodiscard]] bool WriteAll(int fd, QByteArrayView bytes,
                            QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// Reads exactly `size` bytes from `fd` (blocking or not) into `data`. False when the
// input ends, a read fails or `deadline` passes first (then `data` holds part of them).
[[nodiscard]] bool ReadExactly(int fd, char* data, qsizetype size,
                               QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// What a bounded read brought.
struct ReadResult {
    enum class Status {
        End,      // the end of the input came; `bytes` holds all of it
        Limit,    // `limit` bytes came and the end is not yet known
        TimedOut, // the deadline passed first; `bytes` holds what came
        Failed,   // a read failed; `bytes` holds what came (errno says why)
    };
    Status status = Status::Failed;
    QByteArray bytes;
};

// Reads from `fd` (blocking or not) until its end, `limit` bytes or `deadline`,
// whichever comes first; a signal does not end the read.
[[nodiscard]] ReadResult
ReadUpTo(int fd, qsizetype limit,
         QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// All of `fd` up to its end, when that comes within `limit` bytes and `deadline`; nothing
// otherwise. A ReadUpTo that looks one byte further to tell a full input from a longer one.
[[nodiscard]] std::optional<QByteArray>
ReadAll(int fd, qsizetype limit, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// The system's text for the error number `error` (as errno holds it), in the user's
// language where the system has it.
QString ErrnoText(int error);

// Keeps memory that big texts leave free in the process for the next big text, instead of
// handing it back to the system at once: every fresh page costs a fault when first
// written, which dominates loading, encoding and saving a slot of megabytes. Call once,
// first thing in main.
void KeepFreedMemoryForBigTexts();

// Has the system back the `size` bytes at `data`, about to be written, with memory in one
// step: written page by page, each fresh page costs a fault of its own. For buffers of a
// big file or text; does nothing for small ones, or where the system cannot.
void PrepareForWriting(void* data, qsizetype size);

} // namespace Module1
