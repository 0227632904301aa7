#include "endsignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe of the one live EndSignals: a signal handler can reach
// nothing else.
std::atomic<int> endSignalPipe{-1};

extern "C" void NoteEndSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = endSignalPipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

struct EndSignals::Previous {
    std::array<struct sigaction, kEndSignals.size()> actions{};
};

EndSignals::EndSignals(QObject* parent) : QObject(parent), previous_(std::make_unique<Previous>()) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    endSignalPipe.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = NoteEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kEndSignals.size(); ++i)
        ::sigaction(kEndSignals[i], &action, &previous_->actions[i]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &EndSignals::ReadPending);
}

EndSignals::~EndSignals() {
    if (pipe_[0] < 0)
        return;
    for (size_t i = 0; i < kEndSignals.size(); ++i)
        ::sigaction(kEndSignals[i], &previous_->actions[i], nullptr);
    endSignalPipe.store(-1);
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void EndSignals::ReadPending() {
    unsigned char byte = 0;
    while (::read(pipe_[0], &byte, 1) == 1)
        Q_EMIT received(byte);
}
