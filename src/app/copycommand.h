#pragma once

#include <QByteArrayView>
#include <optional>
#include <ostream>

// `pomutaro --copy N`: asks the window that runs for this user to put slot N (1..6) on
// the clipboard, as its "←" button does, so that a desktop shortcut can copy a slot
// without touching the window. `pomutaro --paste N` makes the same copy, with the text on
// the primary selection too, and then types the paste key (Shift+Insert) into the window
// that has the keyboard focus, through the compositor or the X server (see pastekey.h).
// It never starts a window itself. A plain start asks the same window to come to
// the front instead of opening a second one.
namespace CopyCommand {

// The command's exit status.
enum ExitCode : int {
    Copied = 0,    // the window has put the slot's text on the clipboard
    Pasted = 0,    // --paste: copied, and the paste key went to the focused window
    NoWindow = 1,  // no window of this program runs for this user
    BadUsage = 2,  // N missing, not 1..6, or more arguments
    NoAnswer = 3,  // a window was reached but did not confirm the copy (it did not answer,
                   // or the clipboard did not take the text)
    NotPasted = 3, // --paste: copied, but no key was sent: no display server to type
                   // on, a compositor that cannot type or does not let this program, no
                   // XTest, no focused X11 window, or keys still held after 1 s (a
                   // message says which)
};

// When the first argument is "--copy" or "--paste", carries the command out, tells `err` (UTF-8)
// what went wrong if anything did, and returns the exit status; returns nothing for every other
// command line, which then goes on to the window.
[[nodiscard]] std::optional<int> AnswerSlotCommand(int& argc, char** argv, std::ostream& err);

// For a start that opens a window: when a window of this user already shows on `display`
// (see CommandLine::DisplayName), asks it over the copy channel to come to the front, as a
// desktop's single-instance programs do; true once it has. False when none answers so,
// and the start goes on to open its own window. Quick: one local connection.
[[nodiscard]] bool BringRunningWindowToFront(QByteArrayView display);

} // namespace CopyCommand
