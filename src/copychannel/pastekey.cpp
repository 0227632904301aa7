// The paste key's decisions, which need no X server.
#include "pastekey.h"

#include <thread>

namespace CopyChannel {

bool ModifierKeyDown(const KeysDown& keys, std::span<const std::uint8_t> modifierKeys) {
    for (const std::uint8_t key : modifierKeys) {
        // Keycode 50 is bit 2 of byte 6; the highest, 255, falls in byte 31, so the index stays
        // inside the array.
        if (key != 0 && (keys[key / 8] & (1u << (key % 8))) != 0)
            return true;
    }
    return false;
}

bool WaitForModifiersReleased(const KeyboardLook& look, QDeadlineTimer deadline,
                              std::chrono::milliseconds interval) {
    for (;;) {
        const std::optional<bool> held = look();
        if (!held)
            return false;
        if (!*held)
            return true;
        // Tested only after a look, so an already expired deadline still gets one.
        if (deadline.hasExpired())
            return false;
        // Not cut short at the deadline: the last look may come up to about one interval late.
        std::this_thread::sleep_for(interval);
    }
}

} // namespace CopyChannel
