// When the paste key may go: the keys down, as the X server reports them, against the
// keycodes bound to modifiers (those of a US keyboard on Xvfb); and the wait for the
// shortcut's keys to be let go, over sequences of looks at the keyboard.
#include "pastekey.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

// Keycodes of the evdev keyboard: Shift_L, Control_L, Alt_L, Super_L, ISO_Level3_Shift,
// Caps_Lock, Num_Lock, "1", Insert.
constexpr std::uint8_t kShift = 50, kControl = 37, kAlt = 64, kSuper = 133, kAltGr = 92,
                       kCapsLock = 66, kNumLock = 77, kOne = 10, kInsert = 118;

// The modifier map as the server gives it: eight modifiers, two places each, 0 unused.
const std::vector<std::uint8_t> kModifierKeys = {
    kShift, 62, kCapsLock, 0, kControl, 105, kAlt, 108, kNumLock, 0, 0, 0, kSuper, 134, kAltGr, 0,
};

CopyChannel::KeysDown Down(std::initializer_list<std::uint8_t> keys) {
    CopyChannel::KeysDown down{};
    for (const std::uint8_t key : keys)
        down[key / 8] |= static_cast<std::uint8_t>(1u << (key % 8));
    return down;
}

TEST(PasteKey, WaitsWhileAModifierKeyIsDownAndOnlyThen) {
    struct Case {
        const char* label;
        CopyChannel::KeysDown down;
        bool held;
    };
    const Case cases[] = {
        {"nothing down", Down({}), false},
        {"the shortcut's Ctrl+Alt+1", Down({kControl, kAlt, kOne}), true},
        {"Ctrl+Alt let go, 1 still down", Down({kOne}), false},
        {"Ctrl alone", Down({kControl}), true},
        {"right Alt", Down({108}), true},
        {"Super", Down({kSuper}), true},
        {"AltGr", Down({kAltGr}), true},
        {"Shift", Down({kShift}), true},
        {"a key that is no modifier", Down({kInsert}), false},
        // Locked modifiers hold no key down: a Caps Lock or Num Lock that is on does not
        // keep the paste key back, the key held down does.
        {"Caps Lock key held", Down({kCapsLock}), true},
        {"Num Lock key held", Down({kNumLock}), true},
        {"keycode 0 never counts", Down({0}), false},
        {"the highest keycode", Down({255}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CopyChannel::ModifierKeyDown(c.down, kModifierKeys), c.held);
    }
    EXPECT_TRUE(CopyChannel::ModifierKeyDown(Down({255}), std::vector<std::uint8_t>{255}));
    EXPECT_FALSE(CopyChannel::ModifierKeyDown(Down({kControl}), {})) << "no modifier map";
}

// The wait over a scripted keyboard: each look gives the next state, the last one again
// once the script has run out. Down: a modifier key is down; nothing: unreadable.
TEST(PasteKey, TheKeyGoesOnlyOnceTheModifiersAreLetGo) {
    using Look = std::optional<bool>;
    constexpr Look kDown = true, kUp = false, kUnreadable = std::nullopt;
    struct Case {
        const char* label;
        std::vector<Look> looks;
        bool deadlinePassed;
        bool sent;
        std::size_t looked;
    };
    const Case cases[] = {
        {"let go before the command looks", {kUp}, false, true, 1},
        {"held, then let go", {kDown, kDown, kDown, kUp}, false, true, 4},
        {"let go at the deadline's look", {kUp}, true, true, 1},
        {"still held at the deadline", {kDown}, true, false, 1},
        {"the keyboard cannot be read", {kUnreadable}, false, false, 1},
        {"held, then unreadable", {kDown, kUnreadable, kUp}, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::size_t looked = 0;
        const auto look = [&] { return c.looks[std::min(looked++, c.looks.size() - 1)]; };
        const QDeadlineTimer deadline =
            c.deadlinePassed ? QDeadlineTimer(0) : QDeadlineTimer(QDeadlineTimer::Forever);
        EXPECT_EQ(
            CopyChannel::WaitForModifiersReleased(look, deadline, std::chrono::milliseconds(0)),
            c.sent);
        EXPECT_EQ(looked, c.looked);
    }
}

} // namespace
