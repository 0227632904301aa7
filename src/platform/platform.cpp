#include "platform.h"

#include "clipboardkeeper.h"
#include "waylandclipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long the compositor may take to answer a copy: a bound on a hang only.
constexpr int kCompositorAnswerMs = 2000;

// True when the primary selection holds `text` afterwards, or the window system has none.
bool PutOnQtPrimarySelection(QClipboard& clipboard, const QString& text) {
    if (!clipboard.supportsSelection())
        return true;
    clipboard.setText(text, QClipboard::Selection);
    return clipboard.ownsSelection() || clipboard.text(QClipboard::Selection) == text;
}

// True when Qt's clipboard holds `text` afterwards (and its primary selection too, when
// `primaryToo`).
bool PutOnQtClipboard(const QString& text, bool primaryToo) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || (primaryToo && !PutOnQtPrimarySelection(*clipboard, text)))
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    return clipboard->ownsClipboard() || clipboard->text(QClipboard::Clipboard) == text;
}

// Where the window system offers none of these facilities: offscreen, and any platform
// other than X11 and Wayland.
class NullPlatform : public Platform {
public:
    NullPlatform() : NullPlatform(Clipboards::QtOnly) {}

    QString Name() const override { return u"null"_s; }

    bool KeepAbove(QWidget& /*window*/) const override { return false; }

    // No window manager to wait for: what Qt reports is final.
    std::optional<QMargins> Frame(const QWidget& window) const override {
        return ReportedFrameMargins(window);
    }

    quint32 ClipboardOwner() const override { return 0; }

protected:
    explicit NullPlatform(Clipboards clipboards) : Platform(clipboards) {}

    bool CopyReachesClipboard(const QWidget& /*window*/) const override { return true; }

    bool CopiesThroughQtToo() const override { return true; }

    ClipboardHandOver HandOverQtClipboard() const override {
        return ClipboardHandOver::NotPossible;
    }
};

// A Wayland compositor: none of the X11 facilities, and Qt's clipboard only from the
// window that has the keyboard focus; the compositor's data control where it offers one.
class WaylandPlatform final : public NullPlatform {
public:
    WaylandPlatform() : NullPlatform(Clipboards::CompositorWhereOffered) {}

    QString Name() const override { return u"wayland"_s; }

protected:
    bool CopyReachesClipboard(const QWidget& window) const override {
        return window.isActiveWindow();
    }

    bool CopiesThroughQtToo() const override { return false; }
};

// A number that names this process's copies on the compositor's clipboard, so that a
// keeper takes over only a copy of this window's, never one another program made since.
quint32 NewCopyMarker() {
    return QRandomGenerator::global()->bounded(1u, 0x7fffffffu);
}

} // namespace

Platform::Platform(Clipboards clipboards) : clipboards_(clipboards), copyMarker_(NewCopyMarker()) {}

Platform::~Platform() = default;

DisplayServer::WaylandClipboard* Platform::Compositor() const {
    if (clipboards_ == Clipboards::CompositorWhereOffered && !compositorTried_) {
        compositorTried_ = true;
        compositor_ = DisplayServer::WaylandClipboard::Connect(QDeadlineTimer(kCompositorAnswerMs));
    }
    return compositor_.get();
}

bool Platform::CopyText(const QString& text, bool primaryToo, const QWidget& window) const {
    DisplayServer::WaylandClipboard* compositor = Compositor();
    bool copied = false;
    if (!compositor || CopiesThroughQtToo())
        copied = PutOnQtClipboard(text, primaryToo) && CopyReachesClipboard(window);
    if (compositor && compositor->SetText(text, ClipboardKeeper::MarkerType(copyMarker_),
                                          QDeadlineTimer(kCompositorAnswerMs)))
        copied = true;
    return copied;
}

Platform::ClipboardHandOver Platform::HandOverClipboard() const {
    return BetterHandOver(HandOverCompositorClipboard(), HandOverQtClipboard());
}

Platform::ClipboardHandOver Platform::HandOverCompositorClipboard() const {
    if (!compositor_) // no copy went through it
        return ClipboardHandOver::NotPossible;
    if (!compositor_->HoldsClipboard())
        return ClipboardHandOver::NotOurs;
    auto keeper = ClipboardKeeper::Keeper::Spawn(QCoreApplication::applicationFilePath(),
                                                 ClipboardKeeper::Route::Compositor);
    return HandToKeeper(keeper, compositor_->Text(), copyMarker_);
}

Platform::ClipboardHandOver Platform::HandToKeeper(std::optional<ClipboardKeeper::Keeper>& keeper,
                                                   const QString& text, quint32 owner) {
    if (!keeper)
        return ClipboardHandOver::Failed;
    switch (keeper->Keep(text, owner)) {
    case ClipboardKeeper::KeepResult::Keeping:
        return ClipboardHandOver::ToKeeper;
    case ClipboardKeeper::KeepResult::TooLong:
        return ClipboardHandOver::TooLong;
    case ClipboardKeeper::KeepResult::Failed:
        break;
    }
    return ClipboardHandOver::Failed;
}

Platform::ClipboardHandOver BetterHandOver(Platform::ClipboardHandOver a,
                                           Platform::ClipboardHandOver b) {
    using H = Platform::ClipboardHandOver;
    // From the best outcome for the user to the least telling one.
    for (const H outcome : {H::ToKeeper, H::TooLong, H::Failed, H::NotOurs})
        if (a == outcome || b == outcome)
            return outcome;
    return H::NotPossible;
}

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
