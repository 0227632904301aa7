#pragma once

#include "copychannel.h"
#include "posix.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// Serves the copy channel for one window: listens on the channel's socket in the user's
// runtime folder, greets each client of this same user with the window's display and, for
// a well-formed request, calls `copySlot` with the slot number (1..6) and what the copy is
// for, or `showWindow`, then answers the client.
//
// It never blocks the window: it reads what has arrived and drops a client that sends
// anything but one request, sends too much, or stays silent too long. Clients of other
// users are refused (their user id is read from the connection). A socket that another
// running window serves is left alone: this server then waits on the side and takes the
// channel over once that window has gone, so requests reach the first window while it
// runs, then a later one. A socket left behind by a killed window is replaced. Anything
// else at the socket's path (a file, a folder, a symbolic link, another user's socket) is
// never followed, removed or written over: it is reported once on the error output, and
// the server waits on the side until it has gone.
//
// A plain Unix socket watched by the event loop: Qt's network module would cost every
// start its libraries for this one socket.
class CopyServer : public QObject {
    Q_OBJECT

public:
    // True when the clipboard holds the slot's text afterwards (and, for a paste, the
    // primary selection too).
    using CopySlot = std::function<bool(int slot, CopyChannel::Verb verb)>;
    using ShowWindow = std::function<void()>;

    // `display` names the display the window shows on, for the greeting.
    CopyServer(QByteArray display, CopySlot copySlot, ShowWindow showWindow,
               QObject* parent = nullptr);
    ~CopyServer() override;

    // Starts serving, or waiting on the side when another window serves. Cheap, but best
    // called once the window is shown.
    void Listen();

    // True while this server holds the socket.
    [[nodiscard]] bool IsServing() const;

private:
    void TakeSocket();
    void StartServing(Module1::UniqueFd listener, const QByteArray& path);
    void WaitOnTheSide();
    void StopServing();
    void AcceptClients();
    void PauseAccepting();
    void Serve(Module1::UniqueFd client);

    void ReportBlockedPath(const QByteArray& path);

    QByteArray greeting_;
    CopySlot copySlot_;
    ShowWindow showWindow_;
    bool blockedPathReported_ = false;
    Module1::UniqueFd listener_;
    QByteArray socketPath_; // the file this server bound, removed when it stops
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    QSocketNotifier* incoming_ = nullptr;
    QTimer* standby_ = nullptr;
    int clientCount_ = 0;
};
