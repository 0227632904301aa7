#include "copychannel.h"

#include "slotcount.h"

#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace CopyChannel {
namespace {

constexpr QByteArrayView kCopyVerb = "copy ";
constexpr QByteArrayView kPasteVerb = "paste ";
constexpr QByteArrayView kGreetingWord = "pomutaro/1 ";

// A folder this user owns and no one else may enter or list.
bool IsPrivateFolder(const QString& folder) {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString SocketPath() {
    // Qt creates the folder (0700) when $XDG_RUNTIME_DIR is unset or missing, and answers
    // nothing when it belongs to another user.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !IsPrivateFolder(folder))
        return {};
    return folder + u"/pomutaro-copy.socket"_s;
}

bool SocketAddress(const QByteArray& path, sockaddr_un& address) {
    address = sockaddr_un{};
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

Module1::UniqueFd NewSocket() {
    return Module1::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

QByteArray Greeting(QByteArrayView display) {
    // A display name is a short line of printable ASCII; anything else in it is masked, so
    // that the greeting stays one line within its bound.
    QByteArray line = kGreetingWord.toByteArray();
    const qsizetype room = kMaxGreetingBytes - line.size() - 1;
    for (const char c : display.first(std::min(display.size(), room)))
        line += c > ' ' && c < 0x7f ? c : '?';
    return line + '\n';
}

std::optional<QByteArray> GreetingDisplay(QByteArrayView line) {
    if (line.size() > kMaxGreetingBytes || !line.startsWith(kGreetingWord) ||
        !line.endsWith('\n') || line.count('\n') != 1)
        return std::nullopt;
    return line.sliced(kGreetingWord.size()).chopped(1).toByteArray();
}

QByteArray Request(Verb verb, int slot) {
    const QByteArrayView word = verb == Verb::Paste ? kPasteVerb : kCopyVerb;
    return word.toByteArray() + QByteArray::number(slot) + '\n';
}

SlotRequest RequestedSlot(QByteArrayView bytes) {
    // The verb, a space, the slot and "\n", nothing before or after.
    if (!bytes.endsWith('\n'))
        return {};
    for (const Verb verb : {Verb::Copy, Verb::Paste}) {
        const QByteArrayView word = verb == Verb::Paste ? kPasteVerb : kCopyVerb;
        if (bytes.startsWith(word))
            return {verb, SlotNumber(bytes.sliced(word.size()).chopped(1))};
    }
    return {};
}

int SlotNumber(QByteArrayView digits) {
    if (digits.size() != 1)
        return 0;
    const int slot = digits.front() - '0';
    return slot >= 1 && slot <= Module1::kSlotFileCount ? slot : 0;
}

} // namespace CopyChannel
