#pragma once

#include "clipboardkeeper.h"

#include <QMargins>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <memory>
#include <optional>

class QWidget;
namespace DisplayServer {
class WaylandClipboard;
}

// What the program needs from the window system beyond Qt's portable calls: keeping a
// window above the others, the frame a window manager puts around a window, copies that
// reach the clipboard, and the clipboard when the program ends. One side serves a
// process: "xcb" on Qt's X11 platform, "wayland" on a Wayland compositor (which keeps
// windows and the clipboard to itself), and "null" everywhere else (offscreen), where
// none of this can be done. In a Wayland session whose compositor offers a data-control
// protocol, the xcb and wayland sides also copy through it, on a connection of their own.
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

    virtual ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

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

    // Puts `text` on the clipboard for `window`, and on the primary selection too when
    // `primaryToo`. Where the compositor offers data control, the copy goes through it
    // as well, onto both selections at once, focused or not. True when the clipboard
    // holds the text afterwards; false when no route took it (native Wayland without
    // data control, with the window not focused). Blocks for one round trip to the
    // compositor at most (bounded at 2 s).
    [[nodiscard]] bool CopyText(const QString& text, bool primaryToo, const QWidget& window) const;

    // Called once the event loop has returned, while the QApplication still exists:
    // when the clipboard still holds the text this program put there, makes it outlive
    // the program, and leaves Qt nothing to offer a clipboard manager as the
    // QApplication goes (Qt would wait up to 5 s for a manager's answer). Takes up to
    // 15 s when the window system is slow; SIGTERM, SIGINT and SIGHUP must then have
    // their default effect, so that they still end the program. What became of it (the
    // better of the two where both the compositor and the X server held it).
    [[nodiscard]] ClipboardHandOver HandOverClipboard() const;

protected:
    // Which clipboards a side reaches.
    enum class Clipboards {
        QtOnly,                 // Qt's alone
        CompositorWhereOffered, // the compositor's too, where WAYLAND_DISPLAY names one
                                // that offers data control
    };
    explicit Platform(Clipboards clipboards);

    // Whether a copy that `window` makes through Qt's clipboard now reaches the
    // clipboard. A Wayland compositor takes the clipboard only from the window that has
    // the keyboard focus, and Qt's Wayland clipboard cannot tell a refused copy from a
    // taken one (it holds the text either way); X11 takes a copy from any window.
    [[nodiscard]] virtual bool CopyReachesClipboard(const QWidget& window) const = 0;

    // Whether Qt's clipboard takes copies too when the compositor's does: on X11 it is
    // another selection (an X server apart from the compositor may have none of its);
    // a native Wayland window would only set the same selection twice.
    [[nodiscard]] virtual bool CopiesThroughQtToo() const = 0;

    // HandOverClipboard for Qt's clipboard.
    [[nodiscard]] virtual ClipboardHandOver HandOverQtClipboard() const = 0;

    // Hands `text` to a keeper that started (nothing: none could), to take over from
    // `owner`; what became of it.
    [[nodiscard]] static ClipboardHandOver
    HandToKeeper(std::optional<ClipboardKeeper::Keeper>& keeper, const QString& text,
                 quint32 owner);

private:
    ClipboardHandOver HandOverCompositorClipboard() const;

    // The compositor's clipboard, connected at the first copy (so that a start does not
    // wait for the compositor); null where there is none to use.
    DisplayServer::WaylandClipboard* Compositor() const;

    Clipboards clipboards_;
    mutable bool compositorTried_ = false;
    mutable std::unique_ptr<DisplayServer::WaylandClipboard> compositor_;
    quint32 copyMarker_ = 0; // names this process's copies on the compositor's clipboard

    // A new side by its name ("xcb" on Qt's xcb platform only, "wayland…", else "null").
    static std::unique_ptr<Platform> Make(QStringView name);
};

// The frame margins Qt reports for `window` (all 0 until a window manager has framed
// the shown window).
QMargins ReportedFrameMargins(const QWidget& window);

// The better of two hand-overs: a keeper that serves the text beats the rest.
[[nodiscard]] Platform::ClipboardHandOver BetterHandOver(Platform::ClipboardHandOver a,
                                                         Platform::ClipboardHandOver b);

// The xcb side, or null when Qt does not run on xcb.
std::unique_ptr<Platform> MakeXcbPlatform();
