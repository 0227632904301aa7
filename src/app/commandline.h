#pragma once

#include <ostream>

// What the program does with its command line before any window exists.
//
// The window takes no options and the window's `CommandArgument` sees the whole command
// line, so only the information options that every desktop program answers are taken
// here: "--help" (or "-h") and "--version" as the first argument. They print and end the
// program without needing a display. Everything else goes on to the window untouched.
namespace CommandLine {

// The reverse-DNS application id: the name of the desktop entry, the AppStream component
// and the icon in the hicolor theme.
inline constexpr char ApplicationId[] = "io.github.pomutaro.Pomutaro";

// The outcome of reading the command line: either it has been answered, and the program
// ends with `exitCode`, or the window starts.
struct Answer {
    bool handled = false;
    int exitCode = 0;
};

// Answers the information options on `out` (UTF-8 text); leaves any other command line,
// including an empty one, to the window.
Answer AnswerCommandLine(int argc, const char* const* argv, std::ostream& out);

// Tells the window system which desktop entry the program's windows belong to, so that
// docks and task bars show its name and icon. Safe to call before QApplication exists.
void NameDesktopEntry();

} // namespace CommandLine
