// The X11 side: keep-above and the frame through the window manager's EWMH properties,
// the clipboard through a keeper process.
#include "clipboardkeeper.h"
#include "platform.h"
#include "waylandclipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long a window manager may take to put a shown window above the others.
constexpr int kStateWaitMs = 2000;
constexpr int kStatePollMs = 5;

// How long Qt may take to read that a keeper has taken the clipboard: a bound on a hang
// only (the event is on its way once the keeper owns the clipboard).
constexpr int kTakenWaitMs = 2000;
constexpr int kTakenPollMs = 10;

// Events that only the window system sends: no input, no sockets of the program's own
// (the copy channel, the end signals), which belong to the event loop that has ended.
constexpr QEventLoop::ProcessEventsFlags kWindowSystemEvents =
    QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;

// Gives up the primary selection: Qt would offer it to a clipboard manager as the
// QApplication goes, and wait up to 5 s for an answer that some managers never give.
// (Managers keep the clipboard, not the primary selection.)
void ReleasePrimarySelection(QClipboard& clipboard) {
    QCoreApplication::processEvents(kWindowSystemEvents); // another program may have taken it
    if (clipboard.ownsSelection())
        clipboard.clear(QClipboard::Selection);
}

// Waits until Qt has read that another client, the keeper, owns the clipboard, so that
// it has nothing left to offer a clipboard manager.
void AwaitClipboardTaken(const QClipboard& clipboard) {
    QTimer wake; // WaitForMoreEvents needs an event to come back
    wake.start(kTakenPollMs);
    const QDeadlineTimer deadline(kTakenWaitMs);
    while (clipboard.ownsClipboard() && !deadline.hasExpired())
        QCoreApplication::processEvents(kWindowSystemEvents | QEventLoop::WaitForMoreEvents);
}

bool Holds(const std::vector<uint32_t>& values, uint32_t value) {
    return std::ranges::find(values, value) != values.end();
}

template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> XcbReply<Reply> Owned(Reply* reply) {
    return {reply, &std::free};
}

class XcbPlatform final : public Platform {
public:
    explicit XcbPlatform(xcb_connection_t* connection)
        : Platform(Clipboards::CompositorWhereOffered), connection_(connection) {}

    QString Name() const override { return u"xcb"_s; }

    bool KeepAbove(QWidget& window) const override {
        QWindow* native = window.windowHandle();
        if (!native)
            return false;
        native->setFlag(Qt::WindowStaysOnTopHint, true); // no re-creation, unlike QWidget's
        const xcb_window_t id = static_cast<xcb_window_t>(native->winId());
        const xcb_window_t root = RootOf(id);
        const xcb_atom_t above = Atom("_NET_WM_STATE_ABOVE");
        if (!root || !WindowManagerRuns(root) || !Holds(Atoms(root, Atom("_NET_SUPPORTED")), above))
            return false;
        // A window not yet shown carries the state to the window manager when it maps.
        return !native->isVisible() || WaitForState(id, above);
    }

    std::optional<QMargins> Frame(const QWidget& window) const override {
        const QMargins reported = ReportedFrameMargins(window);
        if (!reported.isNull() || !window.isVisible())
            return reported;
        const xcb_window_t root = RootOf(static_cast<xcb_window_t>(window.winId()));
        if (root && WindowManagerRuns(root))
            return std::nullopt; // it frames the window soon
        return reported;
    }

    quint32 ClipboardOwner() const override { return SelectionOwner(Atom("CLIPBOARD")); }

protected:
    bool CopyReachesClipboard(const QWidget& /*window*/) const override { return true; }

    bool CopiesThroughQtToo() const override { return true; }

    ClipboardHandOver HandOverQtClipboard() const override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return ClipboardHandOver::NotOurs;
        // The keeper starts before any request to the X server, so that its start overlaps
        // them; it is ended again when the clipboard turns out not to be ours.
        auto keeper = clipboard->ownsClipboard()
                          ? ClipboardKeeper::Keeper::Spawn(QCoreApplication::applicationFilePath(),
                                                           ClipboardKeeper::Route::X11)
                          : std::nullopt;
        ReleasePrimarySelection(*clipboard);
        if (!clipboard->ownsClipboard())
            return ClipboardHandOver::NotOurs;
        const ClipboardHandOver handOver =
            HandToKeeper(keeper, clipboard->text(QClipboard::Clipboard), ClipboardOwner());
        if (handOver == ClipboardHandOver::ToKeeper)
            AwaitClipboardTaken(*clipboard);
        return handOver;
    }

private:
    xcb_atom_t Atom(const char* name) const {
        const auto reply = Owned(xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_window_t RootOf(xcb_window_t window) const {
        const auto reply = Owned(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        return reply ? reply->root : xcb_window_t{XCB_NONE};
    }

    // The 32-bit values of `property` on `window` (atoms or window ids).
    std::vector<uint32_t> Values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
        constexpr uint32_t kLongest = 4096; // in 32-bit units
        const auto reply = Owned(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, type, 0, kLongest),
            nullptr));
        if (!reply || reply->format != 32)
            return {};
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return {values, values + xcb_get_property_value_length(reply.get()) / 4};
    }

    std::vector<uint32_t> Atoms(xcb_window_t window, xcb_atom_t property) const {
        return Values(window, property, XCB_ATOM_ATOM);
    }

    // An EWMH window manager runs: the root names its check window, and that window,
    // still existing, names itself (a window manager that ended leaves the root's name
    // behind, pointing at nothing).
    bool WindowManagerRuns(xcb_window_t root) const {
        const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
        const auto named = Values(root, check, XCB_ATOM_WINDOW);
        if (named.empty() || named.front() == XCB_NONE)
            return false;
        const auto self = Values(named.front(), check, XCB_ATOM_WINDOW);
        return !self.empty() && self.front() == named.front();
    }

    // Waits until the window manager has put `state` on the shown `window`.
    bool WaitForState(xcb_window_t window, xcb_atom_t state) const {
        const xcb_atom_t property = Atom("_NET_WM_STATE");
        const QDeadlineTimer deadline(kStateWaitMs);
        while (true) {
            if (Holds(Atoms(window, property), state))
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(kStatePollMs);
        }
    }

    xcb_window_t SelectionOwner(xcb_atom_t selection) const {
        const auto reply = Owned(xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, selection), nullptr));
        return reply ? reply->owner : xcb_window_t{XCB_NONE};
    }

    xcb_connection_t* connection_;
};

} // namespace

std::unique_ptr<Platform> MakeXcbPlatform() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    return std::make_unique<XcbPlatform>(x11->connection());
}
