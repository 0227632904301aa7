#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// SIGTERM, SIGINT and SIGHUP as a Qt signal. The signal handler only writes the
// signal's number to a pipe; the event loop reads it and emits `received`, where any
// work is safe. While an object lives, these signals no longer end the process by
// themselves; its destruction restores what was there before. One object at a time.
class EndSignals : public QObject {
    Q_OBJECT

public:
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;

    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when the pipe or the handlers could not be set up (the signals then keep
    // their default effect).
    bool Active() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void ReadPending();

    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct Previous;
    std::unique_ptr<Previous> previous_;
};
