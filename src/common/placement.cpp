#include "common/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <limits>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace Module1 {
namespace {

constexpr auto kSection = "WindowPos";

// How long to wait after the first show for a window manager to frame the window
// before taking it as unframed.
constexpr int kFrameWaitMs = 1000;

// The name of the helper object that holds a stored size until the frame is known.
const QString kPendingSizeName = u"Module1::PendingOuterSize"_s;

QString TwipsText(double twips) {
    const float value = static_cast<float>(twips); // held as a 32-bit float
    if (std::nearbyint(value) == value && std::fabs(value) < 1e15f)
        return QString::number(static_cast<qlonglong>(value));
    return QString::number(static_cast<double>(value), 'g', 9);
}

// True where the window system places the window and frames it its own way: a Wayland
// compositor tells a window neither where it stands nor how its frame compares with an
// X window manager's, so a placement stored there or restored there means nothing.
bool PlacementIsTheCompositors() {
    return QGuiApplication::platformName().startsWith(u"wayland"_s);
}

// The stored value of `key` in pixels, or nothing when it is missing, not a finite
// number, or beyond what the window system holds.
std::optional<int> StoredPixels(const QSettings& settings, const QString& key,
                                const QWidget* window) {
    const QVariant stored = settings.value(key);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt; // missing, or a list such as "1, 2"
    bool ok = false;
    const double number = stored.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max())
        return std::nullopt;
    const double twips = static_cast<float>(number);
    const double pixels = twips / TwipsPerPixel(window);
    if (!(std::fabs(pixels) <= kLargestWindowPixels))
        return std::nullopt;
    return TwipsToPixels(twips, window);
}

bool HoldsSize(int pixels) {
    return pixels >= 1 && pixels <= kLargestWindowPixels;
}

// Frame margins as the window system reports them (0 until a window manager has
// framed the shown window).
QMargins FrameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

void SetClientSize(QWidget* window, const QSize& size) {
    if (window->minimumSize() == window->maximumSize())
        window->setFixedSize(size); // a fixed-size window stays fixed at the new size
    else
        window->resize(size);
}

struct OuterSize {
    std::optional<int> width;
    std::optional<int> height;
};

// Sets the client size that gives the stored outer size with the current frame.
void ApplyOuterSize(QWidget* window, const OuterSize& outer) {
    const QMargins margins = FrameMargins(window);
    QSize client = window->size();
    if (outer.width)
        client.setWidth(*outer.width - margins.left() - margins.right());
    if (outer.height)
        client.setHeight(*outer.height - margins.top() - margins.bottom());
    if (!HoldsSize(client.width()) || !HoldsSize(client.height()) || client == window->size())
        return;
    SetClientSize(window, client);
}

// Holds a stored outer size until the window manager has framed the window, then
// applies it and goes away. With no window manager the frame never comes: the size is
// applied as it is a moment after the first show.
class PendingOuterSize : public QObject {
public:
    PendingOuterSize(QWidget* window, const OuterSize& outer) : QObject(window), outer_(outer) {
        setObjectName(kPendingSizeName);
        window->installEventFilter(this);
        if (window->isVisible())
            StartWaiting();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            StartWaiting();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Expose:
        case QEvent::UpdateRequest:
            if (!FrameMargins(Window()).isNull())
                Apply();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* Window() const { return static_cast<QWidget*>(parent()); }

    void StartWaiting() {
        if (waiting_)
            return;
        waiting_ = true;
        QTimer::singleShot(kFrameWaitMs, this, [this] { Apply(); });
    }

    void Apply() {
        if (applied_)
            return;
        applied_ = true;
        Window()->removeEventFilter(this);
        ApplyOuterSize(Window(), outer_);
        deleteLater();
    }

    OuterSize outer_;
    bool waiting_ = false;
    bool applied_ = false;
};

void RequestOuterSize(QWidget* window, const OuterSize& outer) {
    delete window->findChild<QObject*>(kPendingSizeName, Qt::FindDirectChildrenOnly);
    if (!outer.width && !outer.height)
        return;
    if (window->isVisible() && !FrameMargins(window).isNull()) {
        ApplyOuterSize(window, outer);
        return;
    }
    new PendingOuterSize(window, outer); // owned by the window
}

// Platforms whose windows honour the stay-on-top hint.
bool KeepsWindowsAbove() {
    const QString platform = QGuiApplication::platformName();
    return platform == u"xcb"_s || platform == u"windows"_s || platform == u"cocoa"_s;
}

} // namespace

double TwipsPerPixel(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return kTwipsPerInch / (dpi > 0 ? dpi : 96.0);
}

int TwipsToPixels(double twips, const QWidget* widget) {
    return static_cast<int>(std::lround(twips / TwipsPerPixel(widget)));
}

double PixelsToTwips(int pixels, const QWidget* widget) {
    return pixels * TwipsPerPixel(widget);
}

QString PlacementSettingsPath(const QString& application) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           application + u".ini"_s;
}

bool SaveWindowPos(QWidget* window, const QString& application) {
    if (!window)
        return false;
    if (PlacementIsTheCompositors())
        return true; // the stored placement stays for the next start on X11
    const QRect frame = window->frameGeometry();
    QSettings settings(PlacementSettingsPath(application), QSettings::IniFormat);
    settings.beginGroup(QLatin1StringView(kSection));
    settings.setValue(u"Top"_s, TwipsText(PixelsToTwips(frame.y(), window)));
    settings.setValue(u"Left"_s, TwipsText(PixelsToTwips(frame.x(), window)));
    settings.setValue(u"Width"_s, TwipsText(PixelsToTwips(frame.width(), window)));
    settings.setValue(u"Height"_s, TwipsText(PixelsToTwips(frame.height(), window)));
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void LoadWindowPos(QWidget* window, const QString& application) {
    if (!window || PlacementIsTheCompositors())
        return;
    const QSettings settings(PlacementSettingsPath(application), QSettings::IniFormat);
    const QString group = QLatin1StringView(kSection) + u'/';
    const std::optional<int> left = StoredPixels(settings, group + u"Left"_s, window);
    const std::optional<int> top = StoredPixels(settings, group + u"Top"_s, window);
    if (left || top) {
        // move() places the frame's top-left corner, framed or not.
        const QPoint current = window->pos();
        window->move(left.value_or(current.x()), top.value_or(current.y()));
    }
    OuterSize outer;
    outer.width = StoredPixels(settings, group + u"Width"_s, window);
    outer.height = StoredPixels(settings, group + u"Height"_s, window);
    if (outer.width && !HoldsSize(*outer.width))
        outer.width.reset();
    if (outer.height && !HoldsSize(*outer.height))
        outer.height.reset();
    RequestOuterSize(window, outer);
}

qint32 MakeTopmost(QWidget* window) {
    QWindow* native = window ? window->windowHandle() : nullptr;
    if (!native || !KeepsWindowsAbove())
        return 0;
    native->setFlag(Qt::WindowStaysOnTopHint, true); // no re-creation, unlike QWidget's
    return native->flags().testFlag(Qt::WindowStaysOnTopHint) ? 1 : 0;
}

} // namespace Module1
