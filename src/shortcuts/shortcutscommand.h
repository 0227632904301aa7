#pragma once

#include <ostream>
#include <string_view>

// `pomutaro --shortcuts paste|copy|remove`: registers Ctrl+Alt+1 ... 6 in the desktop's
// own shortcut settings (running `pomutaro --paste N` or `--copy N`), or takes ours out,
// with no window. One line per key says what was done.
namespace ShortcutsCommand {

enum ExitCode : int {
    AllOurs = 0,        // every key runs ours (registering), or ours are out (removing)
    NotWritten = 1,     // the desktop's settings could not be reached or written
    BadUsage = 2,       // not one of paste, copy, remove
    UnknownDesktop = 3, // no known settings here: the commands to enter by hand are shown
    LeftAlone = 4,      // a key runs something of the user's, which was left alone
};

enum class Verb { Paste, Copy, Remove };

// Carries the command out; the key lines go to `out`, problems to `err` (UTF-8).
[[nodiscard]] int Run(Verb verb, std::ostream& out, std::ostream& err);

// The same for the verb as the command line gives it: "paste", "copy" or "remove".
[[nodiscard]] int Run(std::string_view verb, std::ostream& out, std::ostream& err);

} // namespace ShortcutsCommand
