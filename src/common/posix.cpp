#include "common/posix.h"

#include <malloc.h>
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

} // namespace Module1
