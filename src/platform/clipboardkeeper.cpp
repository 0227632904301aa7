#include "clipboardkeeper.h"

#include "platform.h"

#include <QByteArray>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT: POSIX declares it nowhere else

namespace ClipboardKeeper {
namespace {

// What the keeper says once it owns the clipboard.
constexpr char kReady[] = "keeping\n";
constexpr qsizetype kReadySize = sizeof kReady - 1;

// How long the closing window waits for the keeper to own the clipboard: a bound on a
// hang only (the keeper is ready in a fraction of a second).
constexpr int kReadyWaitMs = 15000;

// The most text a keeper takes (a slot holds far less).
constexpr qsizetype kLargestText = qsizetype{64} << 20;

// Standard input to its end (the text in UTF-16); nothing when it cannot be read or is beyond
// kLargestText.
std::optional<QByteArray> ReadAllInput() {
    QByteArray text;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            return text;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || text.size() + got > kLargestText)
            return std::nullopt;
        text.append(buffer, got);
    }
}

bool WriteAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        // send() keeps a closed peer from raising SIGPIPE; a pipe takes write().
        ssize_t done = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (done < 0 && errno == ENOTSOCK)
            done = ::write(fd, data, static_cast<size_t>(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

// Lets go of the channel to the window and of the error output the window was started
// with: a launcher or a script that reads the program's output waits for its end, which
// must come when the window ends, not when another program copies.
void ReleaseStandardStreams() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(null, stream);
    ::close(null);
}

int Serve(int argc, char* argv[], const QString& text, quint32 owner) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("SESSION_MANAGER"); // a helper, not a client of the session
    QGuiApplication app(argc, argv);
    // Another program that copied while the window closed keeps what it copied.
    if (Platform::Current().ClipboardOwner() != owner)
        return 1;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    if (!clipboard->ownsClipboard() || !WriteAll(STDOUT_FILENO, kReady, kReadySize))
        return 1;
    ReleaseStandardStreams();
    QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            QCoreApplication::quit();
    });
    return QGuiApplication::exec();
}

// Starts `program` in keeper mode with `channel` as its standard input and output, in
// a session of its own, with default signal handling and no other open files.
bool Spawn(const QString& program, quint32 owner, int channel, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    const auto freeActions = qScopeGuard([&] { posix_spawn_file_actions_destroy(&actions); });
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    const auto freeAttributes = qScopeGuard([&] { posix_spawnattr_destroy(&attributes); });

    sigset_t noSignals;
    sigset_t defaultSignals;
    sigemptyset(&noSignals);
    sigemptyset(&defaultSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaultSignals, signal);
    const bool prepared =
        posix_spawn_file_actions_adddup2(&actions, channel, STDIN_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, channel, STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
        posix_spawn_file_actions_addchdir_np(&actions, "/") == 0 &&
        posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &defaultSignals) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF) == 0;
    if (!prepared)
        return false;
    const QByteArray path = QFile::encodeName(program);
    QByteArray option(kOption);
    QByteArray ownerText = QByteArray::number(owner);
    char* arguments[] = {const_cast<char*>(path.constData()), option.data(), ownerText.data(),
                         nullptr};
    return posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ) == 0;
}

// Waits for the keeper's word that it owns the clipboard.
bool AwaitReady(int channel) {
    const QDeadlineTimer deadline(kReadyWaitMs);
    QByteArray said;
    pollfd watched{channel, POLLIN, 0};
    while (said.size() < kReadySize) {
        const int ready = ::poll(&watched, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[kReadySize];
        const ssize_t got = ::read(channel, buffer, static_cast<size_t>(kReadySize - said.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        said.append(buffer, got);
    }
    return said == QByteArrayView(kReady, kReadySize);
}

} // namespace

std::optional<int> AnswerKeeperMode(int argc, char* argv[]) {
    if (argc != 3 || std::strcmp(argv[1], kOption) != 0)
        return std::nullopt;
    bool ownerOk = false;
    const quint32 owner = QByteArray(argv[2]).toUInt(&ownerOk);
    const std::optional<QByteArray> text = ReadAllInput();
    if (!ownerOk || owner == 0 || !text)
        return 1;
    // UTF-16 as the window holds it, so that any text comes back unchanged.
    return Serve(argc, argv,
                 QString(reinterpret_cast<const QChar*>(text->constData()), text->size() / 2),
                 owner);
}

bool Start(const QString& program, const QString& text, quint32 owner) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    const auto closeOurEnd = qScopeGuard([&] { ::close(ends[0]); });
    pid_t pid = 0;
    const bool started = Spawn(program, owner, ends[1], pid);
    ::close(ends[1]);
    if (!started)
        return false;
    const bool ready = WriteAll(ends[0], reinterpret_cast<const char*>(text.constData()),
                                text.size() * qsizetype{sizeof(QChar)}) &&
                       ::shutdown(ends[0], SHUT_WR) == 0 && AwaitReady(ends[0]);
    if (!ready) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return ready;
}

} // namespace ClipboardKeeper
