#pragma once

#include <QString>
#include <optional>

// Keeps copied text on the X11 clipboard after the window has gone, where no clipboard
// manager runs: the program's own binary, started again in a small mode with the text
// on its standard input, owns the clipboard and serves the text with the targets Qt
// offers for text, until another program takes the clipboard; then it ends.
namespace ClipboardKeeper {

// The option that starts the keeper mode; for this program's own use only.
inline constexpr char kOption[] = "--keep-clipboard";

// When the command line is `<program> --keep-clipboard OWNER`: reads the text (UTF-16,
// in the machine's byte order) from standard input to its end, takes the clipboard if
// the window OWNER (decimal) still owns it, says so on standard output and serves the
// text until another program owns the clipboard. The exit status (1 when the clipboard
// was not taken); nothing for any other command line.
std::optional<int> AnswerKeeperMode(int argc, char* argv[]);

// Starts `program` as a keeper of `text`, detached in a session of its own, to take the
// clipboard from the window `owner` (never from another program that copied since), and
// waits until it owns the clipboard. False when it could not start or take the
// clipboard in time (then no keeper is left running).
bool Start(const QString& program, const QString& text, quint32 owner);

} // namespace ClipboardKeeper
