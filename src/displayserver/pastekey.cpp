// The paste key's decisions, which need no display server.
#include "pastekey.h"

#include <algorithm>
#include <thread>

namespace DisplayServer {

PasteRoute ChoosePasteRoute(const TypingOffers& offers) {
    if (offers.wayland && offers.virtualKeyboard)
        return PasteRoute::VirtualKeyboard;
    // The X server comes last, but a Wayland session without a typing route still gets XTest if
    // X11 answers.
    if (offers.wayland && offers.fakeInput)
        return PasteRoute::FakeInput;
    return offers.x11 ? PasteRoute::XTest : PasteRoute::None;
}

PasteKey ExplainUntyped(PasteKey x11Result, const TypingOffers& offers) {
    // With a compositor, NoFocus becomes NotPermitted on KWin and NoWaylandWay elsewhere; KeysHeld
    // or Sent passes through unchanged.
    if (!offers.wayland || (x11Result != PasteKey::NoFocus && x11Result != PasteKey::NoDisplay))
        return x11Result;
    return offers.kwin ? PasteKey::NotPermitted : PasteKey::NoWaylandWay;
}

bool AnyKeyDown(const KeysDown& keys) {
    return std::ranges::any_of(keys, [](std::uint8_t bits) { return bits != 0; });
}

KeysWait WaitForKeysReleased(const KeyboardLook& look, QDeadlineTimer deadline,
                             std::chrono::milliseconds interval) {
    for (;;) {
        const std::optional<bool> held = look();
        if (!held)
            return KeysWait::Unreadable;
        if (!*held)
            return KeysWait::Released;
        // Checked after the look, so even an expired deadline gets one look, and keys already up
        // count as released. The sleep may overrun the deadline by about one interval.
        if (deadline.hasExpired())
            return KeysWait::StillHeld;
        std::this_thread::sleep_for(interval);
    }
}

} // namespace DisplayServer
