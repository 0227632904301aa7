#pragma once

#include "pastekey.h"

// The routes of the paste key, each on its own display server; used by SendPasteKey.
namespace DisplayServer {

class WaylandConnection;

// Whether an X server answers at DISPLAY.
[[nodiscard]] bool X11Answers();

// Through XTest: waits until no key is down (at most until `releaseDeadline`), then
// types Shift+Insert into the focused X11 window. NoDisplay when no X server answers.
[[nodiscard]] PasteKey TypeWithXTest(QDeadlineTimer releaseDeadline);

// Through the compositor's virtual keyboard, with a real keymap (evdev rules, pc105,
// US layout) and the evdev key numbers of Shift and Insert: GTK 3 ignores a paste
// shortcut from a made-up keymap.
[[nodiscard]] PasteKey TypeWithVirtualKeyboard(WaylandConnection& connection,
                                               QDeadlineTimer deadline);

// Through KWin's fake input: Ctrl, Alt and Super are let go first, since KWin merges
// the modifiers of every keyboard into one state.
[[nodiscard]] PasteKey TypeWithFakeInput(WaylandConnection& connection, QDeadlineTimer deadline);

} // namespace DisplayServer
