// The paste key through a Wayland compositor: every Wayland call of the paste key is in
// this file.
#include "fake-input-client-protocol.h"
#include "posix.h"
#include "typing.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "waylandconnection.h"

#include <QDateTime>
#include <QScopeGuard>
#include <cstring>
#include <linux/input-event-codes.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace DisplayServer {
namespace {

constexpr std::uint32_t kPressed = WL_KEYBOARD_KEY_STATE_PRESSED;
constexpr std::uint32_t kReleased = WL_KEYBOARD_KEY_STATE_RELEASED;

// The modifier keys that a desktop shortcut holds, as evdev numbers them.
constexpr std::uint32_t kShortcutModifiers[] = {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTALT,
                                                KEY_RIGHTALT, KEY_LEFTMETA,  KEY_RIGHTMETA};

// The application name and the reason that KWin shows for fake input.
constexpr char kApplication[] = "ぽむたろ";
constexpr char kReason[] = "スロットのテキストを貼り付けます / Pastes a slot's text";

// The freeing function is part of the type, so the smart pointers below store no function pointer.
template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
using XkbContext = std::unique_ptr<xkb_context, Freer<xkb_context, xkb_context_unref>>;
using XkbKeymap = std::unique_ptr<xkb_keymap, Freer<xkb_keymap, xkb_keymap_unref>>;

// A keymap of a real keyboard, as text in a sealed memory file, and the mask of its Shift.
struct Keymap {
    Module1::UniqueFd fd;
    std::uint32_t size = 0; // with the final NUL
    std::uint32_t shiftMask = 0;
};

// Builds the keymap that a virtual keyboard must have before it can type. Gives nothing as soon as
// one step fails; what was made until then is freed by its owner.
std::optional<Keymap> MakeKeymap() {
    // The flag keeps the XKB_DEFAULT_* environment variables from changing the keymap.
    const XkbContext context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return std::nullopt;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    const XkbKeymap keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    // xkbcommon returns a malloc'ed string, hence std::free.
    const std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    if (!text || shift == XKB_MOD_INVALID)
        return std::nullopt;
    // The receiver reads the file as a C string, so the final NUL is counted and written too: 4
    // characters make a size of 5.
    const std::size_t size = std::strlen(text.get()) + 1;
    Module1::UniqueFd fd(::memfd_create("pomutaro-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd ||
        !Module1::WriteAll(fd.get(), QByteArrayView(text.get(), static_cast<qsizetype>(size))))
        return std::nullopt;
    // The modifier index becomes a bit: index 0 gives mask 1, index 2 gives mask 4.
    return Keymap{std::move(fd), static_cast<std::uint32_t>(size), 1u << shift};
}

// Cut to the 32 bits that the protocol carries, so the value wraps about every 49.7 days; it
// serves as a timestamp with no fixed starting point.
std::uint32_t NowMs() {
    return static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

PasteKey TypeWithVirtualKeyboard(WaylandConnection& connection, QDeadlineTimer deadline) {
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        connection.Bind(zwp_virtual_keyboard_manager_v1_interface, 1));
    std::optional<Keymap> keymap = MakeKeymap();
    if (!manager || !connection.Seat() || !keymap)
        return PasteKey::CannotType;
    // The guards run in reverse order, keyboard before manager, and only after the return value
    // below has been worked out.
    const auto freeManager = qScopeGuard([&] { zwp_virtual_keyboard_manager_v1_destroy(manager); });
    zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, connection.Seat());
    const auto freeKeyboard = qScopeGuard([&] { zwp_virtual_keyboard_v1_destroy(keyboard); });
    // Must precede the first key: the protocol makes a key without a keymap an error. libwayland
    // duplicates the descriptor, so `keymap` may close its own on return.
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap->fd.get(),
                                   keymap->size);
    // A virtual keyboard's key events leave its modifier state alone: it is set by hand.
    const std::uint32_t time = NowMs();
    zwp_virtual_keyboard_v1_key(keyboard, time, KEY_LEFTSHIFT, kPressed);
    // Sent before Insert goes down, or the window would get a plain Insert.
    zwp_virtual_keyboard_v1_modifiers(keyboard, keymap->shiftMask, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(keyboard, time, KEY_INSERT, kPressed);
    zwp_virtual_keyboard_v1_key(keyboard, time, KEY_INSERT, kReleased);
    zwp_virtual_keyboard_v1_key(keyboard, time, KEY_LEFTSHIFT, kReleased);
    // Clears the mask again, so that Shift does not stay on after its key is up.
    zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
    // The requests above are only queued; the round trip sends them and waits until the compositor
    // has handled them. Sent therefore says nothing about whether the window pasted.
    return connection.Roundtrip(deadline) ? PasteKey::Sent : PasteKey::CannotType;
}

PasteKey TypeWithFakeInput(WaylandConnection& connection, QDeadlineTimer deadline) {
    auto* input = static_cast<org_kde_kwin_fake_input*>(connection.Bind(
        org_kde_kwin_fake_input_interface, ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION));
    if (!input)
        return PasteKey::CannotType;
    const auto freeInput = qScopeGuard([&] { org_kde_kwin_fake_input_destroy(input); });
    // A compositor may offer an older version than asked for, and a keyboard_key request to that
    // would be a protocol error.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(input)) <
        ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION)
        return PasteKey::CannotType;
    // Comes first because KWin ignores fake input from a client that has not authenticated.
    org_kde_kwin_fake_input_authenticate(input, kApplication, kReason);
    // Released without knowing which are held. With Ctrl+Alt+1 still down, the window would
    // otherwise see Ctrl+Alt+Shift+Insert. Shift is not in the list, as it is pressed next.
    for (const std::uint32_t key : kShortcutModifiers)
        org_kde_kwin_fake_input_keyboard_key(input, key, kReleased);
    // No mask is sent on this route: Shift holds from its press to its release, so Insert must lie
    // between the two.
    org_kde_kwin_fake_input_keyboard_key(input, KEY_LEFTSHIFT, kPressed);
    org_kde_kwin_fake_input_keyboard_key(input, KEY_INSERT, kPressed);
    org_kde_kwin_fake_input_keyboard_key(input, KEY_INSERT, kReleased);
    org_kde_kwin_fake_input_keyboard_key(input, KEY_LEFTSHIFT, kReleased);
    return connection.Roundtrip(deadline) ? PasteKey::Sent : PasteKey::CannotType;
}

} // namespace DisplayServer
