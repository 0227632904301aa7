#include "endsignals.h"

#include <QCoreApplication>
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

EndSignals::EndSignals(QObject* parent)
    : QObject(parent), pipe_(Module1::MakePipe(O_NONBLOCK)),
      previous_(std::make_unique<Previous>()) {
    if (!pipe_.first)
        return;
    endSignalPipe.store(pipe_.second.get());
    struct sigaction action {};
    action.sa_handler = NoteEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kEndSignals.size(); ++i)
        ::sigaction(kEndSignals[i], &action, &previous_->actions[i]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_.first.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &EndSignals::ReadPending);
    // After the event loop the program still hands the clipboard on, which can take
    // seconds: a signal then must end it rather than wait in a pipe no one reads.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &EndSignals::Stop);
}

EndSignals::~EndSignals() {
    Stop();
}

void EndSignals::Stop() {
    if (!notifier_)
        return;
    for (size_t i = 0; i < kEndSignals.size(); ++i)
        ::sigaction(kEndSignals[i], &previous_->actions[i], nullptr);
    endSignalPipe.store(-1);
    notifier_.reset();
}

void EndSignals::ReadPending() {
    unsigned char byte = 0;
    while (::read(pipe_.first.get(), &byte, 1) == 1)
        Q_EMIT received(byte);
}
