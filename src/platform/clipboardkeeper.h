#pragma once

#include "posix.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <sys/types.h>

// Keeps copied text on the clipboard after the window has gone: the program's own
// binary, started again in a small mode with the text on its standard input, takes the
// clipboard from the closing window and serves the text until another program takes the
// clipboard; then it ends. On X11 it serves the targets Qt offers for text; on a Wayland
// compositor with data control, the same plain-text types as the window offered there.
namespace ClipboardKeeper {

// Which clipboard a keeper keeps.
enum class Route {
    X11,        // the X server's, taken over from the window `owner`
    Compositor, // the Wayland compositor's, through data control, taken over from the
                // copy that carries the window's marker type
};

// The options that start the keeper modes; for this program's own use only.
inline constexpr char kOption[] = "--keep-clipboard";
inline constexpr char kCompositorOption[] = "--keep-compositor-clipboard";

// The MIME type that names the copies of the window whose marker is `marker`; the
// compositor's keeper takes over only a copy that carries it.
[[nodiscard]] QByteArray MarkerType(quint32 marker);

// The longest text a keeper takes, in UTF-16 code units (64 MiB).
inline constexpr qsizetype kLongestText = qsizetype{32} << 20;

// When the command line is `<program> --keep-clipboard` or `--keep-compositor-clipboard`:
// reads from standard input the owner (the X11 window, or the compositor copy's marker)
// and the text's length in UTF-16 code units (each a native qint64), then the code units
// in the machine's byte order (an input that ends before them is refused whole); takes
// the clipboard if that owner still has it, says so on standard output and serves the
// text until another program owns the clipboard (even one that has ended again by the
// time the keeper looks). Neither keeper loads Qt's GUI: each speaks to its display
// server on a connection of its own. The exit status (1 when the clipboard was not
// taken); nothing for any other command line.
[[nodiscard]] std::optional<int> AnswerKeeperMode(int argc, char* argv[]);

// The program that runs the keeper modes alone, linked without Qt's GUI: beside the
// program (a build folder) or in its libexec folder (an installation).
inline constexpr char kLightKeeperName[] = "pomutaro-keeper";

// When the command line is a keeper mode: replaces this process with the light keeper
// found next to the running binary, with the same command line and
// standard streams, so that the keeper carries none of the window's libraries. Returns
// only when there is no keeper mode or no light keeper to run; the caller then answers
// the mode itself.
void HandOverToLightKeeper(int argc, char* argv[]);

// How handing a text to a keeper ended.
enum class KeepResult {
    Keeping, // the keeper owns the clipboard
    TooLong, // the text is longer than kLongestText; the keeper was ended
    Failed,  // the keeper could not take the clipboard in time, and was ended
};

// A keeper process, started and waiting for the text it is to keep. It starts before
// the text is at hand, so that its start overlaps the closing window's last requests
// to the window system. A keeper that was not handed a text it now keeps is ended
// (killed and reaped) when this object goes.
class Keeper {
public:
    // Starts `program` in the keeper mode of `route`, detached in a session of its own
    // with default signal handling; nothing when it could not start.
    [[nodiscard]] static std::optional<Keeper> Spawn(const QString& program, Route route);

    // Hands the keeper `text` to take the clipboard from `owner` (the X11 window, or the
    // compositor copy's marker; never from another program that copied since), and
    // waits until it owns the clipboard, at most 15 s. SIGTERM, SIGINT and SIGHUP keep
    // their effect meanwhile. Once only.
    [[nodiscard]] KeepResult Keep(const QString& text, quint32 owner);

    Keeper(Keeper&& other) noexcept;
    Keeper& operator=(Keeper&&) = delete;
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;
    ~Keeper();

private:
    Keeper(Module1::UniqueFd channel, pid_t pid) : channel_(std::move(channel)), pid_(pid) {}

    Module1::UniqueFd channel_;
    pid_t pid_ = -1; // -1 once it keeps the text or has been ended
};

} // namespace ClipboardKeeper
