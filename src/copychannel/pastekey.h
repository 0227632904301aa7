#pragma once

#include <QDeadlineTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// The paste key of `pomutaro --paste N`: once the window has put the slot's text on the
// clipboard and on the primary selection, Shift+Insert goes to the window that has the
// keyboard focus, through the X server's XTest extension. Shift+Insert pastes the
// clipboard in GTK and Qt text fields and the primary selection in xterm and VTE
// terminals, so with the same text on both it lands the same everywhere; Ctrl+V would
// give a terminal a literal ^V. X11 only: Wayland lets no program type into another.
namespace CopyChannel {

// What came of the paste key.
enum class PasteKey {
    Sent,          // Shift+Insert went to the focused window
    NoX11,         // no X display to type on (native Wayland, or no display at all)
    CannotType,    // the X server takes no typed key: no XTest extension, or no Shift or
                   // Insert key in its keyboard map
    NoFocus,       // no window has the keyboard focus (the root, none, the window manager's own,
                   // or under XWayland a window that is not an X11 window)
    ModifiersHeld, // modifier keys were still held when the wait ran out
};

// The keyboard's keys that are down, one bit per keycode (bit k of byte k / 8), as the X
// server reports them.
using KeysDown = std::array<std::uint8_t, 32>;

// True when one of `modifierKeys` (the keycodes bound to modifiers; 0 marks an unused
// place) is down. Locked modifiers (Caps Lock, Num Lock) hold no key down and never count.
[[nodiscard]] bool ModifierKeyDown(const KeysDown& keys,
                                   std::span<const std::uint8_t> modifierKeys);

// One look at the keyboard: whether a modifier key is down; nothing when the keyboard
// cannot be read.
using KeyboardLook = std::function<std::optional<bool>()>;

// Looks at the keyboard every `interval` until no modifier key is down: true then. False
// when one still is at the look at or after `deadline`, or when the keyboard cannot be
// read: no key goes then.
[[nodiscard]] bool WaitForModifiersReleased(const KeyboardLook& look, QDeadlineTimer deadline,
                                            std::chrono::milliseconds interval);

// Sends Shift+Insert to the focused window. A desktop shortcut starts the command while its
// own keys (Ctrl+Alt+1, say) are still held, and those would turn the paste key into
// another combination: the key goes once no modifier key is down, and not at all when
// one still is at `releaseDeadline`. Blocks until then, looking at the keyboard every few
// milliseconds; the focus is read just before the key goes.
[[nodiscard]] PasteKey SendPasteKey(QDeadlineTimer releaseDeadline);

} // namespace CopyChannel
