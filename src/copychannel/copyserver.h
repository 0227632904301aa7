#pragma once

#include "posix.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// Serves `pomutaro --copy N` for one window: listens on the copy channel's socket in the
// user's runtime folder and, for each well-formed request from this same user, calls
// `copySlot` with the slot number (1..6), then answers the client.
//
// It never blocks the window: it reads what has arrived and drops a client that sends
// anything but one request, sends too much, or stays silent too long. Clients of other
// users are refused (their user id is read from the connection). A socket that another
// running window serves is left alone: this server then waits on the side and takes the
// channel over once that window has gone, so `--copy` reaches the first window while it
// runs, then a later one. A socket left behind by a killed window is replaced.
//
// A plain Unix socket watched by the event loop: Qt's network module would cost every
// start its libraries for this one socket.
class CopyServer : public QObject {
    Q_OBJECT

public:
    using CopySlot = std::function<void(int slot)>;

    explicit CopyServer(CopySlot copySlot, QObject* parent = nullptr);
    ~CopyServer() override;

    // Starts serving, or waiting on the side when another window serves. Cheap, but best
    // called once the window is shown.
    void Listen();

    // True while this server holds the socket.
    [[nodiscard]] bool IsServing() const;

private:
    void TakeSocket();
    void StopServing();
    void AcceptClients();
    void PauseAccepting();
    void Serve(Module1::UniqueFd client);

    CopySlot copySlot_;
    Module1::UniqueFd listener_;
    QByteArray socketPath_; // the file this server bound, removed when it stops
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    QSocketNotifier* incoming_ = nullptr;
    QTimer* standby_ = nullptr;
    int clientCount_ = 0;
};
