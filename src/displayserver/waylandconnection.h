#pragma once

#include <QDeadlineTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;

// A connection of this program's own to the Wayland compositor, and what it offers.
namespace DisplayServer {

class WaylandConnection {
public:
    // Connects to the compositor that WAYLAND_DISPLAY names and reads its globals, binding
    // the first seat; nothing when WAYLAND_DISPLAY is unset (no "wayland-0" guess) or the
    // compositor does not answer by `deadline`.
    [[nodiscard]] static std::unique_ptr<WaylandConnection> Connect(QDeadlineTimer deadline);

    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    [[nodiscard]] wl_display* Display() const { return display_; }
    [[nodiscard]] int Fd() const;

    // The version at which the compositor offers `interface`; 0 when it does not.
    [[nodiscard]] std::uint32_t Offered(std::string_view interface) const;

    // Binds the global `interface` at the lower of `wanted` and the offered version; null
    // when it is not offered. The caller owns the object.
    [[nodiscard]] void* Bind(const wl_interface& interface, std::uint32_t wanted) const;

    // The first seat; null when the compositor has none (weston's headless backend).
    [[nodiscard]] wl_seat* Seat() const { return seat_; }

    // Sends what is queued and waits until the compositor has handled it, dispatching the
    // events that come meanwhile. False when the connection failed or `deadline` passed.
    [[nodiscard]] bool Roundtrip(QDeadlineTimer deadline);

    // Reads what has arrived, without blocking, dispatches it and sends what is queued.
    // False once the connection has failed.
    bool DispatchArrived();

    struct Global {
        std::uint32_t name = 0;
        std::string interface;
        std::uint32_t version = 0;
    };

private:
    explicit WaylandConnection(wl_display* display) : display_(display) {}

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::vector<Global> globals_;
};

} // namespace DisplayServer
