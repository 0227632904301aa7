// The paste key's decisions: which route the display servers' offers choose and what is
// said when none can type; when the key may go, from the keys down as the X server
// reports them; and the wait for the shortcut's keys to be let go, over sequences of looks
// at the keyboard.
#include "pastekey.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

using DisplayServer::KeysWait;
using DisplayServer::PasteKey;
using DisplayServer::PasteRoute;
using DisplayServer::TypingOffers;

// Keycodes of the evdev keyboard: Shift_L, Control_L, Alt_L, Super_L, ISO_Level3_Shift,
// Caps_Lock, Num_Lock, "1", Insert.
constexpr std::uint8_t kShift = 50, kControl = 37, kAlt = 64, kSuper = 133, kAltGr = 92,
                       kCapsLock = 66, kNumLock = 77, kOne = 10, kInsert = 118;

DisplayServer::KeysDown Down(std::initializer_list<std::uint8_t> keys) {
    DisplayServer::KeysDown down{};
    for (const std::uint8_t key : keys)
        down[key / 8] |= static_cast<std::uint8_t>(1u << (key % 8));
    return down;
}

// The sessions people run, as their display servers present themselves.
constexpr TypingOffers kX11{.x11 = true};
constexpr TypingOffers kSway{.wayland = true, .virtualKeyboard = true, .x11 = true};
constexpr TypingOffers kSwayWithoutXWayland{.wayland = true, .virtualKeyboard = true};
constexpr TypingOffers kKWinPermitted{
    .wayland = true, .fakeInput = true, .kwin = true, .x11 = true};
constexpr TypingOffers kKWinNotPermitted{.wayland = true, .kwin = true, .x11 = true};
constexpr TypingOffers kGnome{.wayland = true, .x11 = true};
constexpr TypingOffers kWestonWithoutXWayland{.wayland = true};
constexpr TypingOffers kNothing{};

TEST(PasteKey, TheCompositorTypesWhereItCanAndXTestElsewhere) {
    struct Case {
        const char* label;
        TypingOffers offers;
        PasteRoute route;
    };
    const Case cases[] = {
        {"X11 alone", kX11, PasteRoute::XTest},
        {"sway with XWayland: its virtual keyboard reaches both kinds of window", kSway,
         PasteRoute::VirtualKeyboard},
        {"sway without XWayland", kSwayWithoutXWayland, PasteRoute::VirtualKeyboard},
        {"KWin that lets the program type", kKWinPermitted, PasteRoute::FakeInput},
        {"KWin that does not: XTest for X11 windows", kKWinNotPermitted, PasteRoute::XTest},
        {"GNOME: XTest for X11 windows", kGnome, PasteRoute::XTest},
        {"weston without XWayland", kWestonWithoutXWayland, PasteRoute::None},
        {"no display server", kNothing, PasteRoute::None},
        {"a virtual keyboard offered without a compositor is no offer",
         TypingOffers{.virtualKeyboard = true, .x11 = true}, PasteRoute::XTest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DisplayServer::ChoosePasteRoute(c.offers), c.route);
    }
}

TEST(PasteKey, SaysWhyNothingWasTypedInTheSessionsTerms) {
    struct Case {
        const char* label;
        PasteKey x11Result;
        TypingOffers offers;
        PasteKey reported;
    };
    const Case cases[] = {
        {"X11: no focused window", PasteKey::NoFocus, kX11, PasteKey::NoFocus},
        {"no display at all", PasteKey::NoDisplay, kNothing, PasteKey::NoDisplay},
        {"GNOME, a native window focused", PasteKey::NoFocus, kGnome, PasteKey::NoWaylandWay},
        {"weston without XWayland", PasteKey::NoDisplay, kWestonWithoutXWayland,
         PasteKey::NoWaylandWay},
        {"KWin without the permission", PasteKey::NoFocus, kKWinNotPermitted,
         PasteKey::NotPermitted},
        {"GNOME, an X11 window focused: typed", PasteKey::Sent, kGnome, PasteKey::Sent},
        {"GNOME, keys held: that stands", PasteKey::KeysHeld, kGnome, PasteKey::KeysHeld},
        {"KWin, XWayland without XTest: that stands", PasteKey::CannotType, kKWinNotPermitted,
         PasteKey::CannotType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DisplayServer::ExplainUntyped(c.x11Result, c.offers), c.reported);
    }
}

TEST(PasteKey, WaitsWhileAnyKeyIsDown) {
    struct Case {
        const char* label;
        DisplayServer::KeysDown down;
        bool held;
    };
    const Case cases[] = {
        {"nothing down", Down({}), false},
        {"the shortcut's Ctrl+Alt+1", Down({kControl, kAlt, kOne}), true},
        // A shortcut daemon grabs the keyboard until the shortcut's own key is let go:
        // a key sent meanwhile would go to the daemon.
        {"Ctrl+Alt let go, 1 still down", Down({kOne}), true},
        {"Ctrl alone", Down({kControl}), true},
        {"Super", Down({kSuper}), true},
        {"AltGr", Down({kAltGr}), true},
        {"Shift", Down({kShift}), true},
        {"Insert", Down({kInsert}), true},
        // Locked modifiers hold no key down: a Caps Lock or Num Lock that is on does not
        // keep the paste key back, the key held down does.
        {"Caps Lock key held", Down({kCapsLock}), true},
        {"Num Lock key held", Down({kNumLock}), true},
        {"the highest keycode", Down({255}), true},
        {"the lowest byte's last bit", Down({7}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DisplayServer::AnyKeyDown(c.down), c.held);
    }
}

// The wait over a scripted keyboard: each look gives the next state, the last one again
// once the script has run out. Down: a key is down; nothing: unreadable.
TEST(PasteKey, TheKeyGoesOnlyOnceTheKeysAreLetGo) {
    using Look = std::optional<bool>;
    constexpr Look kDown = true, kUp = false, kUnreadable = std::nullopt;
    struct Case {
        const char* label;
        std::vector<Look> looks;
        bool deadlinePassed;
        KeysWait ended;
        std::size_t looked;
    };
    const Case cases[] = {
        {"let go before the command looks", {kUp}, false, KeysWait::Released, 1},
        {"held, then let go", {kDown, kDown, kDown, kUp}, false, KeysWait::Released, 4},
        {"let go at the deadline's look", {kUp}, true, KeysWait::Released, 1},
        {"still held at the deadline", {kDown}, true, KeysWait::StillHeld, 1},
        // An unreadable keyboard fails at once, and says so: it is not a held key.
        {"the keyboard cannot be read", {kUnreadable}, false, KeysWait::Unreadable, 1},
        {"held, then unreadable", {kDown, kUnreadable, kUp}, false, KeysWait::Unreadable, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::size_t looked = 0;
        const auto look = [&] { return c.looks[std::min(looked++, c.looks.size() - 1)]; };
        const QDeadlineTimer deadline =
            c.deadlinePassed ? QDeadlineTimer(0) : QDeadlineTimer(QDeadlineTimer::Forever);
        EXPECT_EQ(DisplayServer::WaitForKeysReleased(look, deadline, std::chrono::milliseconds(0)),
                  c.ended);
        EXPECT_EQ(looked, c.looked);
    }
}

} // namespace
