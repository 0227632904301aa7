#pragma once

#include "posix.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <sys/un.h>

// The local channel through which a second start of the program reaches the running
// window: `pomutaro --copy N` asks it to copy slot N, as the slot's "←" button does, and
// a plain start asks it to come to the front instead of opening a second window.
//
// The window listens on a Unix socket in the user's runtime folder ($XDG_RUNTIME_DIR).
// On each connection it first sends its greeting, "pomutaro/1 DISPLAY\n", which names
// the display it shows on. A client sends one request line: "copy N\n" with N from 1 to
// 6, "paste N\n" (the same copy, with the text on the primary selection too, for the
// paste key that `pomutaro --paste N` sends next), or "show\n". The window answers
// "ok\n" once the clipboard (and for "paste", the primary selection) holds the slot's
// text or the window has been brought to the front, "not-copied\n" when the clipboard
// did not take the text, then hangs up. Anything else it hangs up on without an answer.
namespace CopyChannel {

// The longest request or answer line; a client that sends more without a complete
// request is dropped.
inline constexpr qsizetype kMaxRequestBytes = 16;
// The longest greeting, display name included.
inline constexpr qsizetype kMaxGreetingBytes = 128;

// The window's answer to a request it has carried out.
inline constexpr char kReply[] = "ok\n";
// The window's answer to a copy that the clipboard did not take.
inline constexpr char kNotCopiedReply[] = "not-copied\n";
// The request that brings the window to the front.
inline constexpr char kShowRequest[] = "show\n";

// The socket's full path in the user's runtime folder; empty when that folder cannot be
// had or is not private to this user (another user could then reach the socket).
[[nodiscard]] QString SocketPath();

// The socket address of `path` (a file system name); false when it is too long for one.
[[nodiscard]] bool SocketAddress(const QByteArray& path, sockaddr_un& address);

// A new socket of the channel's kind (a local stream socket, non-blocking, closed on
// exec), for the window's listener and the command's connection alike; empty when the
// system has none to give (errno says why).
[[nodiscard]] Module1::UniqueFd NewSocket();

// True when the peer of a connected socket runs as this process's user: the window
// serves no other user's command, and the command sends nothing to another user's
// socket. For a listener that has not accepted yet, the peer is the one that listens.
[[nodiscard]] bool PeerIsThisUser(int fd);

// The greeting of a window that shows on `display`, a short name of printable ASCII.
[[nodiscard]] QByteArray Greeting(QByteArrayView display);

// The display that a complete greeting line names; nothing when `line` is no greeting.
[[nodiscard]] std::optional<QByteArray> GreetingDisplay(QByteArrayView line);

// What a slot request asks the window for.
enum class Verb {
    Copy,  // the slot's text on the clipboard
    Paste, // the slot's text on the clipboard and on the primary selection
};

// A slot request as the window reads it; slot 0 when the bytes are no slot request.
struct SlotRequest {
    Verb verb = Verb::Copy;
    int slot = 0;
};

// The request line for slot `slot` (1..6).
[[nodiscard]] QByteArray Request(Verb verb, int slot);

// The request that `bytes` makes when it is exactly one well-formed slot request line;
// slot 0 for anything else.
[[nodiscard]] SlotRequest RequestedSlot(QByteArrayView bytes);

// The slot that `digits` names, as the command line and a request write it: exactly one
// digit from 1 to the number of slots; 0 for anything else.
[[nodiscard]] int SlotNumber(QByteArrayView digits);

} // namespace CopyChannel
