#include "posix.h"

#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Module1 {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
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
