#include "clipboardkeeper.h"

#include "waylandclipboard.h"
#include "x11clipboard.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ; // NOLINT: POSIX declares it nowhere else

namespace ClipboardKeeper {
namespace {

// What the keeper says once it owns the clipboard.
constexpr char kReady[] = "keeping\n";
constexpr QByteArrayView kReadyWord(kReady, sizeof kReady - 1);

// How long the closing window waits for the keeper to own the clipboard: a bound on a
// hang only (the keeper is ready in a fraction of a second).
constexpr int kReadyWaitMs = 15000;
// How long the compositor may take to answer the keeper: a bound on a hang only.
constexpr int kCompositorAnswerMs = 5000;

// What comes before the text on the keeper's standard input.
struct Header {
    qint64 owner = 0;
    qint64 length = 0; // in UTF-16 code units
};

// The header and the text from `fd`; nothing when the input ends before them, or the
// header is not one the window sends.
std::optional<std::pair<quint32, QString>> ReadOrder(int fd) {
    Header header;
    if (!Module1::ReadExactly(fd, reinterpret_cast<char*>(&header), sizeof header) ||
        header.owner <= 0 || header.owner > std::numeric_limits<quint32>::max() ||
        header.length < 0 || header.length > kLongestText)
        return std::nullopt;
    // Straight into the string the clipboard shares: no second copy of a big text.
    QString text(static_cast<qsizetype>(header.length), Qt::Uninitialized);
    if (!Module1::ReadExactly(fd, reinterpret_cast<char*>(text.data()),
                              text.size() * qsizetype{sizeof(QChar)}))
        return std::nullopt;
    return std::pair{static_cast<quint32>(header.owner), std::move(text)};
}

// Lets go of the channel to the window and of the error output the window was started
// with: a launcher or a script that reads the program's output waits for its end, which
// must come when the window ends, not when another program copies.
void ReleaseStandardStreams() {
    const Module1::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null)
        return;
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(null.get(), stream);
}

// The X server's side: takes the clipboard over from the window `owner` on a connection
// of its own, and serves it with xcb alone, with no GUI at all.
int Serve(int argc, char* argv[], QString text, quint32 owner) {
    QCoreApplication app(argc, argv);
    auto clipboard = DisplayServer::X11Clipboard::Connect();
    // Another program that copied while the window closed keeps what it copied.
    if (!clipboard || !clipboard->TakeFrom(owner, std::move(text)) ||
        !Module1::WriteAll(STDOUT_FILENO, kReadyWord))
        return 1;
    ReleaseStandardStreams();
    QObject::connect(clipboard.get(), &DisplayServer::X11Clipboard::clipboardLost, &app,
                     &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// The compositor's side: takes over the copy that carries the window's marker type, and
// serves it through data control, with no GUI at all.
int ServeOnCompositor(int argc, char* argv[], const QString& text, quint32 marker) {
    qunsetenv("SESSION_MANAGER"); // a helper, not a client of the session
    QCoreApplication app(argc, argv);
    auto clipboard = DisplayServer::WaylandClipboard::Connect(QDeadlineTimer(kCompositorAnswerMs));
    if (!clipboard)
        return 1;
    // Another program that copied while the window closed keeps what it copied.
    const std::vector<QByteArray> types =
        clipboard->ClipboardTypes(QDeadlineTimer(kCompositorAnswerMs));
    if (std::ranges::find(types, MarkerType(marker)) == types.end())
        return 1;
    if (!clipboard->SetText(text, {}, QDeadlineTimer(kCompositorAnswerMs)) ||
        !Module1::WriteAll(STDOUT_FILENO, kReadyWord))
        return 1;
    ReleaseStandardStreams();
    QObject::connect(clipboard.get(), &DisplayServer::WaylandClipboard::clipboardLost, &app,
                     &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// The light keeper beside the binary at `program`: in its folder (a build folder) or in
// ../libexec/pomutaro/ (an installation); empty when there is none.
std::string LightKeeperBeside(std::string_view program) {
    const std::string folder(program.substr(0, program.rfind('/') + 1));
    for (std::string candidate :
         {folder + kLightKeeperName, folder + "../libexec/pomutaro/" + kLightKeeperName}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Starts `program` in keeper mode with `channel` as its standard input and output, in
// a session of its own, with default signal handling and no other open files.
bool SpawnKeeper(const QString& program, const char* mode, int channel, pid_t& pid) {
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
    // The light keeper straight away where it is at hand, rather than the program that
    // would hand itself over to it; the command line names the program either way.
    const QByteArray path = QFile::encodeName(program);
    const std::string keeper = LightKeeperBeside(path.toStdString());
    QByteArray option(mode);
    std::array arguments{const_cast<char*>(path.constData()), option.data(),
                         static_cast<char*>(nullptr)};
    return posix_spawn(&pid, keeper.empty() ? path.constData() : keeper.c_str(), &actions,
                       &attributes, arguments.data(), environ) == 0;
}

} // namespace

QByteArray MarkerType(quint32 marker) {
    return "application/x-pomutaro-copy-" + QByteArray::number(marker);
}

std::optional<int> AnswerKeeperMode(int argc, char* argv[]) {
    if (argc != 2)
        return std::nullopt;
    const bool compositor = std::strcmp(argv[1], kCompositorOption) == 0;
    if (!compositor && std::strcmp(argv[1], kOption) != 0)
        return std::nullopt;
    auto order = ReadOrder(STDIN_FILENO);
    if (!order)
        return 1;
    // UTF-16 as the window holds it, so that any text comes back unchanged.
    if (compositor)
        return ServeOnCompositor(argc, argv, order->second, order->first);
    return Serve(argc, argv, std::move(order->second), order->first);
}

void HandOverToLightKeeper(int argc, char* argv[]) {
    if (argc != 2 ||
        (std::strcmp(argv[1], kOption) != 0 && std::strcmp(argv[1], kCompositorOption) != 0))
        return;
    std::array<char, 4096> binary{};
    const ssize_t length = ::readlink("/proc/self/exe", binary.data(), binary.size() - 1);
    if (length <= 0)
        return;
    const std::string keeper =
        LightKeeperBeside(std::string_view(binary.data(), static_cast<std::size_t>(length)));
    if (!keeper.empty())
        ::execv(keeper.c_str(), argv); // returns only when it could not run
}

std::optional<Keeper> Keeper::Spawn(const QString& program, Route route) {
    Module1::FdPair ends = Module1::MakeSocketPair();
    if (!ends.first)
        return std::nullopt;
    pid_t pid = -1;
    const char* mode = route == Route::X11 ? kOption : kCompositorOption;
    if (!SpawnKeeper(program, mode, ends.second.get(), pid))
        return std::nullopt;
    return Keeper(std::move(ends.first), pid);
}

KeepResult Keeper::Keep(const QString& text, quint32 owner) {
    if (pid_ < 0)
        return KeepResult::Failed;
    if (text.size() > kLongestText)
        return KeepResult::TooLong;
    const QDeadlineTimer deadline(kReadyWaitMs);
    const Header header{owner, text.size()};
    const bool sent =
        Module1::WriteAll(channel_.get(),
                          QByteArrayView(reinterpret_cast<const char*>(&header), sizeof header),
                          deadline) &&
        Module1::WriteAll(channel_.get(),
                          QByteArrayView(reinterpret_cast<const char*>(text.constData()),
                                         text.size() * qsizetype{sizeof(QChar)}),
                          deadline) &&
        ::shutdown(channel_.get(), SHUT_WR) == 0;
    if (!sent)
        return KeepResult::Failed;
    const Module1::ReadResult said = Module1::ReadUpTo(channel_.get(), kReadyWord.size(), deadline);
    if (said.bytes != kReadyWord)
        return KeepResult::Failed;
    pid_ = -1; // it serves the text on its own from now on
    return KeepResult::Keeping;
}

Keeper::Keeper(Keeper&& other) noexcept
    : channel_(std::move(other.channel_)), pid_(std::exchange(other.pid_, -1)) {}

Keeper::~Keeper() {
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGKILL);
    [[maybe_unused]] const pid_t reaped =
        Module1::RetryOnInterrupt([this] { return ::waitpid(pid_, nullptr, 0); });
}

} // namespace ClipboardKeeper
