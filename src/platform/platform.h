#pragma once

#include <QMargins>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

class QWidget;

// What the program needs from the window system beyond Qt's portable calls: keeping a
// window above the others, the frame a window manager puts around a window, and the
// clipboard when the program ends. One side serves a process: "xcb" on Qt's X11
// platform, "wayland" on a Wayland compositor (which keeps windows and the clipboard to
// itself), and "null" everywhere else (offscreen), where none of this can be done.
class Platform {
public:
    // What became of the clipboard's text when the program ended.
    enum class ClipboardHandOver {
        NotOurs,     // the clipboard held another program's text, or nothing
        ToKeeper,    // a background process serves it until another program copies
        TooLong,     // longer than a keeper takes (ClipboardKeeper::kLongestText)
        Failed,      // the text could not be handed on
        NotPossible, // this side cannot keep the text beyond the process
    };

    virtual ~Platform() = default;

    // Before the QApplication exists: on a desktop with an X display (a Wayland session
    // has one through XWayland), asks for Qt's xcb platform, with Qt's own choice as the
    // fallback. A platform the user set in QT_QPA_PLATFORM always wins.
    static void PreferX11();

    // The side for this process, chosen at the first call (after the QApplication
    // exists): "xcb" on Qt's xcb platform, "wayland" on Qt's Wayland platforms, "null"
    // otherwise. POMUTARO_PLATFORM names the side instead (tests force "null"); "xcb" is
    // taken only where Qt runs on xcb.
    static const Platform& Current();

    // "xcb", "wayland" or "null".
    [[nodiscard]] virtual QString Name() const = 0;

    // Asks the window manager to keep `window` above all other windows, on its existing
    // native window. True once the window manager has taken the state (for a window not
    // yet shown: when a window manager that supports it runs); false otherwise. For a
    // shown window it blocks the calling (GUI) thread until the window manager has taken
    // the state, up to 2 s, without handling events meanwhile.
    [[nodiscard]] virtual bool KeepAbove(QWidget& window) const = 0;

    // The frame around `window` (left, top, right, bottom), or nothing while a window
    // manager is still to frame the shown window.
    [[nodiscard]] virtual std::optional<QMargins> Frame(const QWidget& window) const = 0;

    // The window that owns the clipboard, as the window system names it; 0 when none
    // does or this side cannot tell.
    [[nodiscard]] virtual quint32 ClipboardOwner() const = 0;

    // Whether a copy that `window` makes now reaches the clipboard. A Wayland compositor
    // takes the clipboard only from the window that has the keyboard focus, and Qt's
    // Wayland clipboard cannot tell a refused copy from a taken one (it holds the text
    // either way); X11 takes a copy from any window.
    [[nodiscard]] virtual bool CopyReachesClipboard(const QWidget& window) const = 0;

    // Called once the event loop has returned, while the QApplication still exists:
    // when the clipboard still holds the text this program put there, makes it outlive
    // the program, and leaves Qt nothing to offer a clipboard manager as the
    // QApplication goes (Qt would wait up to 5 s for a manager's answer). Takes up to
    // 15 s when the window system is slow; SIGTERM, SIGINT and SIGHUP must then have
    // their default effect, so that they still end the program. What became of it.
    [[nodiscard]] virtual ClipboardHandOver HandOverClipboard() const = 0;

private:
    // A new side by its name ("xcb" on Qt's xcb platform only, "wayland…", else "null").
    static std::unique_ptr<Platform> Make(QStringView name);
};

// The frame margins Qt reports for `window` (all 0 until a window manager has framed
// the shown window).
QMargins ReportedFrameMargins(const QWidget& window);

// The xcb side, or null when Qt does not run on xcb.
std::unique_ptr<Platform> MakeXcbPlatform();
