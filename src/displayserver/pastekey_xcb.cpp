// The paste key on X11: every xcb call of the paste key is in this file.
#include "typing.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace DisplayServer {
namespace {

// How often the keyboard is looked at while the shortcut's keys are held.
constexpr int kKeyboardLookMs = 2;

constexpr xcb_keysym_t kShiftLeft = 0xffe1; // XK_Shift_L
constexpr xcb_keysym_t kInsert = 0xff63;    // XK_Insert

template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

xcb_window_t RootWindow(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// The window that the root window's property `name` (of type WINDOW) names; nothing
// when the property is not there.
std::optional<xcb_window_t> RootWindowProperty(xcb_connection_t* c, std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return std::nullopt;
    const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, RootWindow(c), atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!property || xcb_get_property_value_length(property.get()) != sizeof(xcb_window_t))
        return std::nullopt;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
}

// True when a window of an application has the keyboard focus. Not so when the focus is
// on no window (as under XWayland while a Wayland window has the focus), the root, or the
// window manager's own window (openbox focuses it when no other window has the focus).
bool WindowFocused(xcb_connection_t* c) {
    const Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!focus)
        return false;
    const xcb_window_t window = focus->focus;
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == RootWindow(c))
        return false;
    return RootWindowProperty(c, "_NET_SUPPORTING_WM_CHECK") != window;
}

std::optional<KeysDown> ReadKeysDown(xcb_connection_t* c) {
    const Reply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    if (!keymap)
        return std::nullopt;
    KeysDown keys{};
    std::copy(std::begin(keymap->keys), std::end(keymap->keys), keys.begin());
    return keys;
}

// Waits until no key is down: a shortcut daemon grabs the whole keyboard while the
// shortcut's own key is still down, and a key sent meanwhile would go to it.
KeysWait WaitForShortcutKeysReleased(xcb_connection_t* c, const QDeadlineTimer& deadline) {
    const auto look = [c]() -> std::optional<bool> {
        const std::optional<KeysDown> keys = ReadKeysDown(c);
        return keys ? std::optional<bool>(AnyKeyDown(*keys)) : std::nullopt;
    };
    return WaitForKeysReleased(look, deadline, std::chrono::milliseconds(kKeyboardLookMs));
}

// The first keycode that gives `keysym` without a modifier; 0 when none does.
xcb_keycode_t KeycodeOf(xcb_connection_t* c, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!mapping || mapping->keysyms_per_keycode == 0)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    for (int i = 0; i < count; ++i) {
        if (keysyms[i * mapping->keysyms_per_keycode] == keysym)
            return static_cast<xcb_keycode_t>(setup->min_keycode + i);
    }
    return 0;
}

// Presses Shift and Insert and lets them go, then waits until the server has taken the
// events (a round trip), so that they are not lost when the connection closes.
bool TypeShiftInsert(xcb_connection_t* c) {
    const xcb_keycode_t shift = KeycodeOf(c, kShiftLeft);
    const xcb_keycode_t insert = KeycodeOf(c, kInsert);
    if (shift == 0 || insert == 0)
        return false;
    const auto fake = [c](std::uint8_t type, xcb_keycode_t key) {
        xcb_test_fake_input(c, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    fake(XCB_KEY_PRESS, shift);
    fake(XCB_KEY_PRESS, insert);
    fake(XCB_KEY_RELEASE, insert);
    fake(XCB_KEY_RELEASE, shift);
    const Reply<xcb_get_input_focus_reply_t> done(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return done != nullptr;
}

} // namespace

bool X11Answers() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    const Connection connection(xcb_connect(nullptr, nullptr));
    return xcb_connection_has_error(connection.get()) == 0;
}

PasteKey TypeWithXTest(QDeadlineTimer releaseDeadline) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return PasteKey::NoDisplay;
    const Connection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c))
        return PasteKey::NoDisplay;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
    if (!xtest || !xtest->present)
        return PasteKey::CannotType;
    switch (WaitForShortcutKeysReleased(c, releaseDeadline)) {
    case KeysWait::Released:
        break;
    case KeysWait::StillHeld:
        return PasteKey::KeysHeld;
    case KeysWait::Unreadable:
        return PasteKey::CannotType;
    }
    if (!WindowFocused(c))
        return PasteKey::NoFocus;
    return TypeShiftInsert(c) ? PasteKey::Sent : PasteKey::CannotType;
}

} // namespace DisplayServer
