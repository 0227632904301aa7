#include "posix.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Module1 {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

FdPair MakePipe(int flags) {
    int ends[2];
    if (::pipe2(ends, flags | O_CLOEXEC) != 0)
        return {};
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

FdPair MakeSocketPair(int type) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | type, 0, ends) != 0)
        return {};
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

namespace {

// poll's timeout for what is left of `deadline`: -1 for none, at most INT_MAX ms.
int PollTimeout(const QDeadlineTimer& deadline) {
    if (deadline.isForever())
        return -1;
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

bool IsSocket(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits for `events` on `fd` after a non-blocking call found it not ready; false (with
// errno set) when the deadline passed or the wait failed.
bool WaitAfterWouldBlock(int fd, short events, const QDeadlineTimer& deadline) {
    switch (WaitFor(fd, events, deadline)) {
    case WaitResult::Ready:
        return true;
    case WaitResult::TimedOut:
        errno = ETIMEDOUT;
        return false;
    case WaitResult::Failed:
        return false;
    }
    return false;
}

} // namespace

WaitResult WaitFor(int fd, short events, QDeadlineTimer deadline) {
    pollfd watched{fd, events, 0};
    while (true) {
        const int ready = ::poll(&watched, 1, PollTimeout(deadline));
        if (ready > 0)
            return WaitResult::Ready;
        if (ready == 0)
            return WaitResult::TimedOut;
        if (ready < 0 && errno != EINTR)
            return WaitResult::Failed;
    }
}

bool WriteAll(int fd, QByteArrayView bytes, QDeadlineTimer deadline) {
    const bool socket = IsSocket(fd);
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (!deadline.isForever() && !WaitAfterWouldBlock(fd, POLLOUT, deadline))
            return false;
        const auto size = static_cast<size_t>(left);
        const ssize_t done = RetryOnInterrupt([&] {
            // send() keeps a peer that has gone from raising SIGPIPE.
            return socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        });
        if (done < 0 && WouldBlock(errno)) {
            if (!WaitAfterWouldBlock(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        if (done < 0)
            return false;
        data += done;
        left -= done;
    }
    return true;
}

ReadResult ReadUpTo(int fd, qsizetype limit, QDeadlineTimer deadline) {
    using Status = ReadResult::Status;
    ReadResult result;
    constexpr qsizetype kChunk = 64 * 1024;
    while (result.bytes.size() < limit) {
        // Room for the next piece, growing as the input does, never past the limit.
        const qsizetype had = result.bytes.size();
        const qsizetype room = std::min(kChunk, limit - had);
        // A blocking descriptor would not return at the deadline: wait for input first.
        if (!deadline.isForever() && !WaitAfterWouldBlock(fd, POLLIN, deadline)) {
            result.status = errno == ETIMEDOUT ? Status::TimedOut : Status::Failed;
            return result;
        }
        result.bytes.resize(had + room);
        const ssize_t got = RetryOnInterrupt(
            [&] { return ::read(fd, result.bytes.data() + had, static_cast<size_t>(room)); });
        result.bytes.resize(had + std::max<ssize_t>(got, 0));
        if (got == 0) {
            result.status = Status::End;
            return result;
        }
        if (got < 0 && WouldBlock(errno)) {
            if (!WaitAfterWouldBlock(fd, POLLIN, deadline)) {
                result.status = errno == ETIMEDOUT ? Status::TimedOut : Status::Failed;
                return result;
            }
            continue;
        }
        if (got < 0) {
            result.status = Status::Failed;
            return result;
        }
    }
    result.status = Status::Limit;
    return result;
}

std::optional<QByteArray> ReadAll(int fd, qsizetype limit, QDeadlineTimer deadline) {
    ReadResult result = ReadUpTo(fd, limit + 1, deadline);
    if (result.status != ReadResult::Status::End)
        return std::nullopt;
    return std::move(result.bytes);
}

QString ErrnoText(int error) {
    return qt_error_string(error);
}

void KeepFreedMemoryForBigTexts() {
    // Blocks up to 64 MiB come from the heap rather than from mappings of their own, and
    // up to 64 MiB left free at its top stay there. (glibc's own adaptive limits start at
    // 128 KiB and reach these sizes only after such blocks have been freed.)
    constexpr int kBigBlock = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, kBigBlock);
    mallopt(M_TRIM_THRESHOLD, kBigBlock);
}

void PrepareForWriting(void* data, qsizetype size) {
    constexpr qsizetype kBig = 256 * 1024;
    if (size < kBig)
        return;
    // Only whole pages inside the buffer: the partial ones at its ends are left alone.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end =
        (reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>(size)) & ~(page - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

} // namespace Module1
