#pragma once

#include <QDeadlineTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// The paste key of `pomutaro --paste N`: once the window has put the slot's text on the
// clipboard and on the primary selection, Shift+Insert goes to the window that has the
// keyboard focus. Shift+Insert pastes the clipboard in GTK and Qt text fields and the
// primary selection in xterm and VTE terminals (and foot), so with the same text on both
// it lands the same everywhere; Ctrl+V would give a terminal a literal ^V.
//
// The key goes through the compositor where a Wayland compositor offers a way to type
// (its virtual keyboard, or KWin's fake input for a program it lets use it), so that it
// reaches native Wayland and XWayland windows alike; else through the X server's XTest
// extension, which reaches X11 windows only (under XWayland too).
namespace DisplayServer {

// What came of the paste key.
enum class PasteKey {
    Sent,         // Shift+Insert went to the focused window
    NoDisplay,    // neither a Wayland compositor nor an X display to type on
    CannotType,   // the route failed: no XTest, no Shift or Insert key, an unreadable
                  // keyboard, or a compositor that refused the keys
    NoFocus,      // an X display alone, and no window of it has the keyboard focus (the
                  // root, none, or the window manager's own)
    KeysHeld,     // keys were still held when the wait ran out
    NoWaylandWay, // a Wayland compositor that offers no way to type (GNOME, weston), and
                  // no X11 window has the focus: the focused window is a native one
    NotPermitted, // KWin, which lets only programs named in their installed .desktop
                  // file type, has not let this one, and no X11 window has the focus
};

// What the display servers of the session offer for typing, as read from them.
struct TypingOffers {
    bool wayland = false;         // a compositor answers at WAYLAND_DISPLAY
    bool virtualKeyboard = false; // zwp_virtual_keyboard_manager_v1 (sway, wayfire)
    bool fakeInput = false;       // org_kde_kwin_fake_input at version 4 or later
    bool kwin = false;            // the compositor is KWin (it offers KDE's globals)
    bool x11 = false;             // an X server answers at DISPLAY (XWayland too)
};

// How the key is typed.
enum class PasteRoute { VirtualKeyboard, FakeInput, XTest, None };

// The route for `offers`: the compositor's own where it has one (it reaches every window),
// else XTest where there is an X display.
[[nodiscard]] PasteRoute ChoosePasteRoute(const TypingOffers& offers);

// What to report when XTest found no X11 window focused or no X display at all
// (`x11Result` NoFocus or NoDisplay): in a Wayland session the focused window is a native
// one, which the compositor offers no way to type into. Any other result stands.
[[nodiscard]] PasteKey ExplainUntyped(PasteKey x11Result, const TypingOffers& offers);

// The keyboard's keys that are down, one bit per keycode (bit k of byte k / 8), as the X
// server reports them.
using KeysDown = std::array<std::uint8_t, 32>;

// True when any key is down. Locked modifiers (Caps Lock, Num Lock) hold no key down and
// never count.
[[nodiscard]] bool AnyKeyDown(const KeysDown& keys);

// One look at the keyboard: whether a key is down; nothing when the keyboard cannot be
// read.
using KeyboardLook = std::function<std::optional<bool>()>;

// How a wait for the shortcut's keys ended.
enum class KeysWait { Released, StillHeld, Unreadable };

// Looks at the keyboard every `interval` until no key is down.
[[nodiscard]] KeysWait WaitForKeysReleased(const KeyboardLook& look, QDeadlineTimer deadline,
                                           std::chrono::milliseconds interval);

// Sends Shift+Insert to the focused window, by the route that the session's display
// servers offer. A desktop shortcut starts the command while its own keys (Ctrl+Alt+1,
// say) are still held, and they would turn the paste key into another combination, or
// (while a shortcut daemon still grabs the keyboard for them) send it to the daemon:
// - through XTest the key goes once no key at all is down, and not at all when one
//   still is at `releaseDeadline`;
// - a virtual keyboard's keys carry its own modifiers, not those held on another
//   keyboard, so the key goes at once;
// - KWin merges the modifiers of all keyboards, so Ctrl, Alt and Super are let go
//   through fake input first.
// Blocks until done; the compositor and the X server each get until `releaseDeadline`
// plus a few seconds to answer.
[[nodiscard]] PasteKey SendPasteKey(QDeadlineTimer releaseDeadline);

// The route that SendPasteKey would take now, for the command's messages and tests.
[[nodiscard]] TypingOffers ReadTypingOffers(QDeadlineTimer deadline);

} // namespace DisplayServer
