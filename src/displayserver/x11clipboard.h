#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

// The X server's CLIPBOARD selection, owned by a window of this program's own on a
// connection of its own, without Qt's GUI: a text is served to every program that asks,
// under the targets Qt offers for text, from the Qt event loop of the thread that makes
// it. A text larger than one property takes goes in pieces (INCR), each written as its
// reader takes the one before, so a slow reader or one that stops reading never holds
// the loop up.
namespace DisplayServer {

class X11Clipboard : public QObject {
    Q_OBJECT

public:
    // Connects to the X server of DISPLAY; nothing when it cannot be reached.
    [[nodiscard]] static std::unique_ptr<X11Clipboard> Connect();

    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // The window that owns the clipboard now; 0 when none does.
    [[nodiscard]] std::uint32_t Owner() const;

    // Takes the clipboard from the window `from`, only while that window still owns it,
    // to serve `text`; true once this connection owns it. The text is held as UTF-8
    // from here on.
    [[nodiscard]] bool TakeFrom(std::uint32_t from, QString text);

Q_SIGNALS:
    // Another program has taken the clipboard (and every text that was going in pieces
    // then has gone whole, or its reader has stopped taking them), or the X server has
    // gone.
    void clipboardLost();

private:
    struct Atoms;
    struct Transfer;

    X11Clipboard(xcb_connection_t* connection, std::uint32_t window, std::unique_ptr<Atoms> atoms);

    void ReadEvents();
    void HandleEvent(const void* event);
    void Answer(const void* request);
    bool Convert(std::uint32_t requestor, std::uint32_t target, std::uint32_t property,
                 bool piecesAllowed);
    bool ConvertMultiple(std::uint32_t requestor, std::uint32_t property);
    bool ConvertText(std::uint32_t requestor, std::uint32_t target, std::uint32_t property,
                     bool piecesAllowed);
    void StartTransfer(std::uint32_t requestor, std::uint32_t property, std::uint32_t type,
                       QByteArray data);
    void ContinueTransfer(std::uint32_t requestor, std::uint32_t property);
    void DropTransfersTo(std::uint32_t requestor);
    void DropStalledTransfers();
    void EndOnceTransfersAreDone();
    void RefuseRequestsUnderWay();
    void ScheduleStallCheck();
    void WatchRequestor(std::uint32_t requestor, bool watch);
    std::uint32_t ServerTime();

    xcb_connection_t* connection_;
    std::uint32_t window_;
    std::unique_ptr<Atoms> atoms_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer stallCheck_;
    std::vector<Transfer> transfers_;
    std::uint32_t pieceBytes_;
    std::uint32_t ownedSince_ = 0;
    QByteArray utf8_;
    bool fitsLatin1_ = false;
    bool lost_ = false;  // the clipboard is another's
    bool ended_ = false; // clipboardLost() has been said
};

} // namespace DisplayServer
