// When the paste key may go: the keys down, as the X server reports them, against the
// keycodes bound to modifiers (those of a US keyboard on Xvfb).
#include "pastekey.h"

#include <gtest/gtest.h>
#include <initializer_list>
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

} // namespace
