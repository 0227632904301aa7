#pragma once

#include <ostream>
#include <streambuf>

namespace Module1 {

// A C++ output stream onto a file descriptor, for the answers of the command line.
//
// The window starts without the standard streams: std::cout and its kin are set up by
// every program that includes <iostream>, and with them the C++ locale, which costs
// memory that a window that never prints does not need. A command that does print makes
// one of these where it needs it. Each piece goes out as it comes (no buffer to flush);
// a piece that cannot be written sets the stream's badbit.
namespace detail {

class FdStreamBuffer : public std::streambuf {
public:
    explicit FdStreamBuffer(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    int fd_;
};

// Holds the buffer, as the stream's first base, so that it is made before the stream
// that writes into it.
struct FdStreamBufferHolder {
    explicit FdStreamBufferHolder(int fd) : buffer(fd) {}
    FdStreamBuffer buffer;
};

} // namespace detail

class FdOutputStream : private detail::FdStreamBufferHolder, public std::ostream {
public:
    explicit FdOutputStream(int fd) : FdStreamBufferHolder(fd), std::ostream(&buffer) {}
    FdOutputStream(const FdOutputStream&) = delete;
    FdOutputStream& operator=(const FdOutputStream&) = delete;
};

} // namespace Module1
