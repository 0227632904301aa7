#pragma once

#include <optional>
#include <ostream>

// `pomutaro --copy N`: asks the window that runs for this user to put slot N (1..6) on
// the clipboard, as its "←" button does, so that a desktop shortcut can copy a slot
// without touching the window. It never starts a window itself.
namespace CopyCommand {

// The command's exit status.
enum ExitCode : int {
    Copied = 0,   // the window has put the slot's text on the clipboard
    NoWindow = 1, // no window of this program runs for this user
    BadUsage = 2, // N missing, not 1..6, or more arguments
    NoAnswer = 3, // a window was reached but did not confirm the copy
};

// When the first argument is "--copy", carries the command out, tells `err` (UTF-8) what
// went wrong if anything did, and returns the exit status; returns nothing for every
// other command line, which then goes on to the window.
[[nodiscard]] std::optional<int> AnswerCopyCommand(int& argc, char** argv, std::ostream& err);

} // namespace CopyCommand
