#include "waylandclipboard.h"

#include "datacontrol.h"
#include "waylandconnection.h"

#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace DisplayServer {
namespace {

// How long a program that pastes may take to read the text: a bound on a reader that
// never reads, which would otherwise keep its descriptor open for good.
constexpr int kTransferMs = 30000;

// Writes what the pipe takes now, without blocking and without SIGPIPE when the reader
// has gone (the program pasting closed its end); the number of bytes, or -1 with errno.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const ssize_t written = Module1::RetryOnInterrupt([&] { return ::write(fd, data, size); });
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        const timespec now{};
        (void)::sigtimedwait(&pipeSignal, nullptr, &now); // takes the SIGPIPE it raised
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

// One paste being written: the text goes out as the reader takes it, then the
// descriptor closes; it ends itself when done, on a failure or at its deadline.
class Transfer : public QObject {
public:
    Transfer(QByteArray bytes, Module1::UniqueFd fd, QObject* parent)
        : QObject(parent), bytes_(std::move(bytes)), fd_(std::move(fd)),
          notifier_(fd_.get(), QSocketNotifier::Write, this) {
        ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
        connect(&notifier_, &QSocketNotifier::activated, this, &Transfer::WriteMore);
        QTimer::singleShot(kTransferMs, this, &QObject::deleteLater);
        WriteMore();
    }

private:
    void WriteMore() {
        while (written_ < bytes_.size()) {
            const ssize_t done = WriteWithoutSigpipe(fd_.get(), bytes_.constData() + written_,
                                                     static_cast<size_t>(bytes_.size() - written_));
            if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // the notifier says when the reader has taken some
            if (done <= 0)
                break;
            written_ += done;
        }
        notifier_.setEnabled(false);
        deleteLater();
    }

    QByteArray bytes_;
    Module1::UniqueFd fd_;
    QSocketNotifier notifier_;
    qsizetype written_ = 0;
};

} // namespace

std::unique_ptr<WaylandClipboard> WaylandClipboard::Connect(QDeadlineTimer deadline) {
    auto connection = WaylandConnection::Connect(deadline);
    if (!connection)
        return nullptr;
    auto control = DataControl::Create(*connection);
    if (!control || !connection->Roundtrip(deadline))
        return nullptr;
    return std::unique_ptr<WaylandClipboard>(
        new WaylandClipboard(std::move(connection), std::move(control)));
}

WaylandClipboard::WaylandClipboard(std::unique_ptr<WaylandConnection> connection,
                                   std::unique_ptr<DataControl> control)
    : connection_(std::move(connection)), control_(std::move(control)),
      notifier_(std::make_unique<QSocketNotifier>(connection_->Fd(), QSocketNotifier::Read)) {
    connect(notifier_.get(), &QSocketNotifier::activated, this, &WaylandClipboard::ReadEvents);
}

WaylandClipboard::~WaylandClipboard() {
    notifier_.reset();
    control_.reset(); // its objects go before the connection
}

const std::vector<QByteArray>& WaylandClipboard::TextTypes() {
    static const std::vector<QByteArray> types{"text/plain;charset=utf-8", "text/plain",
                                               "UTF8_STRING", "TEXT", "STRING"};
    return types;
}

bool WaylandClipboard::SetText(const QString& text, const QByteArray& markerType,
                               QDeadlineTimer deadline) {
    text_ = text;
    const QByteArray utf8 = text.toUtf8();
    std::vector<QByteArray> types = TextTypes();
    if (!markerType.isEmpty())
        types.push_back(markerType);
    const auto send = [this, utf8](const QByteArray& /*type*/, Module1::UniqueFd fd) {
        new Transfer(utf8, std::move(fd), this);
    };
    const bool primaryOffered = control_->Offer(Selection::Primary, types, send);
    if (!control_->Offer(Selection::Clipboard, types, send) || !connection_->Roundtrip(deadline))
        return held_ = false;
    held_ = control_->Holds(Selection::Clipboard) &&
            (!primaryOffered || control_->Holds(Selection::Primary));
    return held_;
}

bool WaylandClipboard::HoldsClipboard() {
    ReadEvents();
    return held_ && control_->Holds(Selection::Clipboard);
}

void WaylandClipboard::Withdraw() {
    control_->Withdraw();
    held_ = false;
    (void)connection_->DispatchArrived(); // sends the sources' end
}

std::vector<QByteArray> WaylandClipboard::ClipboardTypes(QDeadlineTimer deadline) {
    if (!connection_->Roundtrip(deadline))
        return {};
    return control_->ClipboardTypes().value_or(std::vector<QByteArray>{});
}

const char* WaylandClipboard::Protocol() const {
    return control_->Protocol();
}

void WaylandClipboard::ReadEvents() {
    const bool wasHeld = held_ && control_->Holds(Selection::Clipboard);
    if (!connection_->DispatchArrived()) {
        notifier_->setEnabled(false); // the compositor has gone, and its clipboard with it
        control_->Withdraw();
    }
    if (wasHeld && !control_->Holds(Selection::Clipboard)) {
        held_ = false;
        Q_EMIT clipboardLost();
    }
}

} // namespace DisplayServer
