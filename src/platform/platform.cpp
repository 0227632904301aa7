#include "platform.h"

#include <QGuiApplication>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

// Where the window system offers none of these facilities: offscreen, and any platform
// other than X11 and Wayland.
class NullPlatform : public Platform {
public:
    QString Name() const override { return u"null"_s; }

    bool KeepAbove(QWidget& /*window*/) const override { return false; }

    // No window manager to wait for: what Qt reports is final.
    std::optional<QMargins> Frame(const QWidget& window) const override {
        return ReportedFrameMargins(window);
    }

    quint32 ClipboardOwner() const override { return 0; }

    bool CopyReachesClipboard(const QWidget& /*window*/) const override { return true; }

    ClipboardHandOver HandOverClipboard() const override { return ClipboardHandOver::NotPossible; }
};

// A Wayland compositor: none of the X11 facilities, and the clipboard only from the
// window that has the keyboard focus.
class WaylandPlatform final : public NullPlatform {
public:
    QString Name() const override { return u"wayland"_s; }

    bool CopyReachesClipboard(const QWidget& window) const override {
        return window.isActiveWindow();
    }
};

} // namespace

void Platform::PreferX11() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM",
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "xcb;wayland");
}

const Platform& Platform::Current() {
    // Chosen once: the side holds no state, and Qt's platform does not change.
    static const std::unique_ptr<Platform> side = [] {
        const QString forced = qEnvironmentVariable("POMUTARO_PLATFORM");
        return Make(forced.isEmpty() ? QGuiApplication::platformName() : forced);
    }();
    return *side;
}

std::unique_ptr<Platform> Platform::Make(QStringView name) {
    if (name == u"xcb"_s) {
        if (auto xcb = MakeXcbPlatform())
            return xcb;
    }
    if (name.startsWith(u"wayland"_s))
        return std::make_unique<WaylandPlatform>();
    return std::make_unique<NullPlatform>();
}

QMargins ReportedFrameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}
