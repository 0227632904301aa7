#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QSocketNotifier;

// The compositor's clipboard and primary selection through its data-control protocol, on
// a connection of this program's own, so that a copy reaches them whether or not a
// window of the program has the keyboard focus, and whether the window runs natively or
// through XWayland. Served from the Qt event loop of the thread that makes it: each
// paste is written as its reader takes it, so a slow reader or a text of megabytes
// never holds the loop up.
namespace DisplayServer {

class DataControl;
class WaylandConnection;

class WaylandClipboard : public QObject {
    Q_OBJECT

public:
    // Connects to the compositor of WAYLAND_DISPLAY; nothing when it is unset, cannot be
    // reached by `deadline`, or offers no data-control protocol.
    [[nodiscard]] static std::unique_ptr<WaylandClipboard> Connect(QDeadlineTimer deadline);

    ~WaylandClipboard() override;

    // Puts `text` on the clipboard and on the primary selection, offered as UTF-8 plain
    // text (and as `markerType` too when it is not empty, a type that names this copy).
    // True once the compositor has taken the clipboard (and the primary selection, where
    // it has one) within `deadline`.
    [[nodiscard]] bool SetText(const QString& text, const QByteArray& markerType,
                               QDeadlineTimer deadline);

    // Whether the clipboard still holds the last text put there, as far as the events
    // that have come tell; reads those that wait first.
    [[nodiscard]] bool HoldsClipboard();

    // The text last put on the clipboard.
    [[nodiscard]] const QString& Text() const { return text_; }

    // Gives up the clipboard and the primary selection at once.
    void Withdraw();

    // The MIME types of what the clipboard holds now, after a round trip; empty when it
    // holds nothing or the compositor did not say by `deadline`.
    [[nodiscard]] std::vector<QByteArray> ClipboardTypes(QDeadlineTimer deadline);

    // The protocol in use ("ext-data-control-v1" or "wlr-data-control-unstable-v1").
    [[nodiscard]] const char* Protocol() const;

    // The MIME types under which plain text is offered, as other programs ask for it.
    static const std::vector<QByteArray>& TextTypes();

Q_SIGNALS:
    // Another program has taken the clipboard from the text put there, or the
    // compositor has gone.
    void clipboardLost();

private:
    WaylandClipboard(std::unique_ptr<WaylandConnection> connection,
                     std::unique_ptr<DataControl> control);

    void ReadEvents();

    std::unique_ptr<WaylandConnection> connection_;
    std::unique_ptr<DataControl> control_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QString text_;
    bool held_ = false;
};

} // namespace DisplayServer
