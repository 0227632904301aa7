/*
 * Opens a connection to the Wayland compositor, keeps a list of the globals it announces, and
 * moves requests and events over the socket. The registry listeners edit that list as events are
 * dispatched, and Offered and Bind search it. Roundtrip waits for the compositor's answer up to a
 * deadline, while DispatchArrived takes only what is there already. Both follow each successful
 * prepare with a read or a cancel, as libwayland demands.
 */
#include "waylandconnection.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <wayland-client.h>

namespace DisplayServer {
namespace {

// The seat's version this program needs: the object only names the seat in requests.
constexpr std::uint32_t kSeatVersion = 1;

void AddGlobal(void* data, wl_registry* /*registry*/, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    static_cast<std::vector<WaylandConnection::Global>*>(data)->push_back(
        {name, interface, version});
}

// Matches on the registry's number for the global, not on its interface, so one of two seats can
// go and the other stay listed.
void RemoveGlobal(void* data, wl_registry* /*registry*/, std::uint32_t name) {
    auto* globals = static_cast<std::vector<WaylandConnection::Global>*>(data);
    std::erase_if(*globals, [name](const auto& global) { return global.name == name; });
}

constexpr wl_registry_listener kRegistryListener{AddGlobal, RemoveGlobal};

void CallbackDone(void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
    *static_cast<bool*>(data) = true;
}

constexpr wl_callback_listener kCallbackListener{CallbackDone};

int PollTimeout(const QDeadlineTimer& deadline) {
    if (deadline.isForever())
        return -1;
    // An expired deadline gives 0, so poll still looks once; a longer time than an int holds is
    // cut to INT_MAX.
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

// Waits until the connection's descriptor has input, sending what is queued meanwhile;
// false when the deadline passed or the connection failed.
bool WaitForInput(wl_display* display, const QDeadlineTimer& deadline) {
    pollfd watched{wl_display_get_fd(display), POLLIN, 0};
    while (true) {
        const bool unsent = wl_display_flush(display) < 0;
        if (unsent && errno != EAGAIN)
            return false;
        // A full socket leaves requests unsent, so poll wakes for room too; a wake for room alone
        // goes round again to flush the rest.
        watched.events = static_cast<short>(POLLIN | (unsent ? POLLOUT : 0));
        const int ready = ::poll(&watched, 1, PollTimeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            return true;
    }
}

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::Connect(QDeadlineTimer deadline) {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    connection->registry_ = wl_display_get_registry(display);
    // The listener keeps the address of globals_, which stays valid because the connection lives
    // on the heap and cannot be copied.
    wl_registry_add_listener(connection->registry_, &kRegistryListener, &connection->globals_);
    // The globals come ahead of the answer to this sync, so the list is filled before the seat is
    // looked up.
    if (!connection->Roundtrip(deadline))
        return nullptr;
    connection->seat_ = static_cast<wl_seat*>(connection->Bind(wl_seat_interface, kSeatVersion));
    return connection;
}

WaylandConnection::~WaylandConnection() {
    if (seat_)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
    if (registry_)
        wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

int WaylandConnection::Fd() const {
    return wl_display_get_fd(display_);
}

std::uint32_t WaylandConnection::Offered(std::string_view interface) const {
    for (const Global& global : globals_) {
        if (global.interface == interface)
            return global.version;
    }
    return 0;
}

void* WaylandConnection::Bind(const wl_interface& interface, std::uint32_t wanted) const {
    for (const Global& global : globals_) {
        if (global.interface == interface.name)
            return wl_registry_bind(registry_, global.name, &interface,
                                    std::min(wanted, global.version));
    }
    return nullptr;
}

bool WaylandConnection::Roundtrip(QDeadlineTimer deadline) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &kCallbackListener, &done);
    bool failed = false;
    while (!done && !failed) {
        // Nonzero means events are queued already: they go first, since one may set `done`, and
        // waiting on the socket could then last until the deadline.
        if (wl_display_prepare_read(display_) != 0) {
            failed = wl_display_dispatch_pending(display_) < 0;
            continue;
        }
        if (!WaitForInput(display_, deadline)) {
            wl_display_cancel_read(display_);
            failed = true;
            break;
        }
        failed = wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0;
    }
    // Destroyed on failure too: a late answer would otherwise write to `done` after this stack
    // frame has gone.
    wl_callback_destroy(callback);
    return done && !failed;
}

bool WaylandConnection::DispatchArrived() {
    if (wl_display_prepare_read(display_) == 0) {
        pollfd watched{wl_display_get_fd(display_), POLLIN, 0};
        if (::poll(&watched, 1, 0) > 0)
            (void)wl_display_read_events(display_); // failures show in the dispatch below
        else
            wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0)
        return false;
    // A full socket is no failure: what is left goes with a later flush.
    return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

} // namespace DisplayServer
