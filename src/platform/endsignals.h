#pragma once

#include "posix.h"

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// SIGTERM, SIGINT and SIGHUP as a Qt signal. The signal handler only writes the
// signal's number to a pipe; the event loop reads it and emits `received`, where any
// work is safe. While an object lives and the application's event loop runs, these
// signals no longer end the process by themselves; once that loop has ended (Qt's
// aboutToQuit) nothing would read the pipe, so they take their earlier effect again, as
// they do when the object goes. One object at a time.
class EndSignals : public QObject {
    Q_OBJECT

public:
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;

    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when the pipe or the handlers could not be set up, or the event loop has
    // ended (the signals then keep or take back their earlier effect).
    [[nodiscard]] bool Active() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void ReadPending();
    // Gives the signals back their earlier effect; the pipe stays until the object goes.
    void Stop();

    Module1::FdPair pipe_; // read end first
    std::unique_ptr<QSocketNotifier> notifier_;
    struct Previous;
    std::unique_ptr<Previous> previous_;
};
