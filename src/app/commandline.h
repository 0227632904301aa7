#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

// What the program does with its command line before any window exists.
//
// One parser reads the options: "--help" (or "-h"), "--version", "--copy N", "--paste N" and
// "--shortcuts paste|copy|remove" (the last three only as the first argument) are answered
// without a window; the options
// that Qt itself takes (-platform, -style, -display, ...) are left to Qt; any other option is a
// usage error. The first argument that is no option, or "--", ends the options: the rest
// goes on to the window untouched, where CommandArgument sees the whole command line.
namespace CommandLine {

// The reverse-DNS application id: the name of the desktop entry, the AppStream component
// and the icon in the hicolor theme.
inline constexpr char ApplicationId[] = "io.github.pomutaro.Pomutaro";

// Exit status of a command line that is not understood.
inline constexpr int kUsageExitCode = 2;

// What the command line asks for.
enum class Action {
    StartWindow,       // start the window
    ShowHelp,          // print the usage text and end
    ShowVersion,       // print the name, version and licence and end
    CopySlot,          // `--copy N`: ask the running window to copy slot N
    PasteSlot,         // `--paste N`: as `--copy N`, then the paste key to the focused window
    BadSlotUsage,      // `--copy` or `--paste` without exactly one slot number from 1 to 6
    Shortcuts,         // `--shortcuts paste|copy|remove`: the desktop's shortcut keys
    BadShortcutsUsage, // `--shortcuts` without exactly one of paste, copy, remove
    UnknownOption,     // an option that neither this program nor Qt takes
};

struct Request {
    Action action = Action::StartWindow;
    int slot = 0;       // with CopySlot and PasteSlot: 1..6
    std::string option; // with UnknownOption: the option as given; with Shortcuts: paste,
                        // copy or remove
};

// Reads the command line; `argv[0]` is the program's name.
[[nodiscard]] Request Parse(int argc, const char* const* argv);

// The outcome of reading the command line: either it has been answered, and the program
// ends with `exitCode`, or the window starts.
struct Answer {
    bool handled = false;
    int exitCode = 0;
};

// Carries out `pomutaro --shortcuts VERB` (paste, copy or remove), writing to `out` and
// `err`; its exit status. The shortcut settings are the desktop's business, not this
// layer's: the program hands the command in.
using ShortcutsCommand =
    std::function<int(std::string_view verb, std::ostream& out, std::ostream& err)>;

// Answers help, version and `--shortcuts` (through `shortcuts`; without one it is left
// unanswered) on `out` and an unknown option on `err` (UTF-8 text); leaves the window's
// command lines, including an empty one, `--copy` and `--paste` to their own places.
[[nodiscard]] Answer AnswerCommandLine(int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err, const ShortcutsCommand& shortcuts = {});

// The one line that says no display could be reached and how to name one, when the
// platform Qt is about to load needs a display and none is set (no DISPLAY for X11, no
// WAYLAND_DISPLAY for Wayland, no -display option); empty when there is one, or when
// the platform needs none (offscreen, vnc, ...). Call it before QApplication exists:
// without a display Qt aborts.
[[nodiscard]] std::string MissingDisplayMessage(int argc, const char* const* argv);

// The display that a window started with this command line shows on, as a short name:
// "x11/:0" for an X display (the screen number left off, "unix:0" taken as ":0"),
// "wayland/NAME" for a Wayland one, or the platform's own name (offscreen, ...) for one
// that needs no display server. Read as Qt reads it, so call it after Platform::PreferX11.
[[nodiscard]] std::string DisplayName(int argc, const char* const* argv);

// While on, a platform that Qt cannot start (a display that is set but cannot be
// reached) ends the program with the same one line and status 1, instead of Qt's abort
// and core dump; Qt's other messages pass as usual. Turn it on just before QApplication
// is made and off just after.
void WatchPlatformStart(bool on);

} // namespace CommandLine
