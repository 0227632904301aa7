#include "common/posix.h"

#include <unistd.h>

namespace Module1 {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

QString ErrnoText(int error) {
    return qt_error_string(error);
}

} // namespace Module1
