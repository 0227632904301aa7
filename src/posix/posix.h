#pragma once

#include <QString>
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

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

private:
    int fd_ = -1;
};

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
