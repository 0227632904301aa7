#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <sys/un.h>

// The local channel through which `pomutaro --copy N` asks the running window to copy
// slot N, as the slot's "←" button does.
//
// The window listens on a Unix socket in the user's runtime folder ($XDG_RUNTIME_DIR). A
// client sends one request line, "copy N\n" with N from 1 to 6, and the window answers
// "ok\n" once the clipboard holds the slot's text, then hangs up. Anything else it hangs
// up on without an answer.
namespace CopyChannel {

// The longest request the window reads; a client that sends more without a complete
// request is dropped.
inline constexpr qsizetype kMaxRequestBytes = 16;

// The window's answer to a request it has carried out.
inline constexpr char kReply[] = "ok\n";

// The socket's full path in the user's runtime folder; empty when that folder cannot be
// had or is not private to this user (another user could then reach the socket).
[[nodiscard]] QString SocketPath();

// The socket address of `path` (a file system name); false when it is too long for one.
[[nodiscard]] bool SocketAddress(const QByteArray& path, sockaddr_un& address);

// The request line for slot `slot` (1..6).
[[nodiscard]] QByteArray Request(int slot);

// The slot (1..6) that `bytes` asks for when it is exactly one well-formed request line;
// 0 for anything else.
[[nodiscard]] int RequestedSlot(QByteArrayView bytes);

// The slot that `digits` names, as the command line and a request write it: exactly one
// digit from 1 to the number of slots; 0 for anything else.
[[nodiscard]] int SlotNumber(QByteArrayView digits);

} // namespace CopyChannel
