#pragma once

#include <QByteArrayView>
#include <QDeadlineTimer>

// The command's side of the copy channel (see copychannel.h): connects to the socket in
// the user's runtime folder, checks who answers there, sends one request and reads the
// answer. Whatever stands at the socket's path may answer, so nothing is sent to a peer
// of another user or to one that does not greet as a window. Each call blocks until the
// answer, the window's hang-up or `deadline`, whichever comes first.
namespace CopyChannel {

// What came of a request.
enum class RequestResult {
    Done,         // the window answered that it has done what was asked
    NoWindow,     // nothing listens at the socket (or there is no private runtime folder)
    NotAWindow,   // another user's socket, or a peer that does not greet as a window
    OtherDisplay, // a window answers, but it shows on another display (AskToShow only)
    NotCopied,    // the window answered that the clipboard did not take the text
    NoAnswer,     // a window is there, but it did not greet or answer by the deadline
};

// Asks the window to put slot `slot` (1..6) on the clipboard.
[[nodiscard]] RequestResult AskToCopy(int slot, QDeadlineTimer deadline);

// Asks the window to put slot `slot` (1..6) on the clipboard and on the primary
// selection, for the paste key (see pastekey.h).
[[nodiscard]] RequestResult AskToPaste(int slot, QDeadlineTimer deadline);

// Asks the window to come to the front, when it shows on `display` (as the greeting
// names it); a window on another display is asked nothing.
[[nodiscard]] RequestResult AskToShow(QByteArrayView display, QDeadlineTimer deadline);

} // namespace CopyChannel
