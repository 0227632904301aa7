/*
 * Single characters and whole runs both go straight to WriteAll with no deadline, so this buffer
 * never holds anything back to flush.
 */
#include "fdstream.h"

#include "posix.h"

namespace Module1::detail {

FdStreamBuffer::int_type FdStreamBuffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::not_eof(character);
    const char byte = traits_type::to_char_type(character);
    return WriteAll(fd_, QByteArrayView(&byte, 1)) ? character : traits_type::eof();
}

std::streamsize FdStreamBuffer::xsputn(const char* text, std::streamsize count) {
    // A failed write reports 0, even if part went out.
    return WriteAll(fd_, QByteArrayView(text, static_cast<qsizetype>(count))) ? count : 0;
}

} // namespace Module1::detail
