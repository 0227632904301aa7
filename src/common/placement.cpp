#include "placement.h"

#include "platform.h"

#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace Module1 {
namespace {

constexpr auto kSection = "WindowPos";

// How long to wait after the first show for a window manager that runs to frame the
// window before taking it as unframed.
constexpr int kFrameWaitMs = 1000;

QString TwipsText(double twips) {
    const float value = static_cast<float>(twips); // held as a 32-bit float
    if (std::nearbyint(value) == value && std::fabs(value) < 1e15f)
        return QString::number(static_cast<qlonglong>(value));
    return QString::number(static_cast<double>(value), 'g', 9);
}

// The most a settings file of this program holds: a few short keys.
constexpr qint64 kMaxSettingsBytes = 64 * 1024;

// What stands at the settings file's path, through symbolic links.
enum class SettingsFile {
    Missing,  // Save makes it
    Readable, // a regular file of at most kMaxSettingsBytes
    TooBig,   // a regular file beyond that: not read, and replaced whole by Save, as a
              // file that holds no settings is
    Other,    // a FIFO, a device, a folder, a dangling link: never read nor written over
};

SettingsFile LookAtSettingsFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT && ::lstat(name.constData(), &info) != 0 ? SettingsFile::Missing
                                                                        : SettingsFile::Other;
    if (!S_ISREG(info.st_mode))
        return SettingsFile::Other;
    return info.st_size <= kMaxSettingsBytes ? SettingsFile::Readable : SettingsFile::TooBig;
}

bool SettingsFileIsUsable(const QString& path) {
    const SettingsFile kind = LookAtSettingsFile(path);
    return kind == SettingsFile::Missing || kind == SettingsFile::Readable;
}

// Says once per start, on the error output, that the settings file is left alone.
void ReportOddSettingsFile(const QString& path) {
    const QByteArray line = "pomutaro: 設定ファイル " + QFile::encodeName(path) +
                            " は小さな通常のファイルではないため、読み込みません。 / " +
                            QFile::encodeName(path) +
                            " is not a small regular file: the window's place is not read "
                            "from it.\n";
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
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

// The stored size under `key` in pixels, or nothing when it is not one the window
// system can hold.
std::optional<int> StoredSize(const QSettings& settings, const QString& key,
                              const QWidget* window) {
    const std::optional<int> pixels = StoredPixels(settings, key, window);
    return pixels && HoldsSize(*pixels) ? pixels : std::nullopt;
}

void SetClientSize(QWidget* window, const QSize& size) {
    if (window->minimumSize() == window->maximumSize())
        window->setFixedSize(size); // a fixed-size window stays fixed at the new size
    else
        window->resize(size);
}

// Sets the client size that gives the outer size `width` x `height` with `frame`.
void ApplyOuterSize(QWidget* window, const QMargins& frame, std::optional<int> width,
                    std::optional<int> height) {
    QSize client = window->size();
    if (width)
        client.setWidth(*width - frame.left() - frame.right());
    if (height)
        client.setHeight(*height - frame.top() - frame.bottom());
    if (!HoldsSize(client.width()) || !HoldsSize(client.height()) || client == window->size())
        return;
    SetClientSize(window, client);
}

} // namespace

OuterSizeRestore::OuterSizeRestore(QWidget& window, std::optional<int> width,
                                   std::optional<int> height)
    : width_(width), height_(height) {
    delete Waiting(window);
    setParent(&window);
    window.installEventFilter(this);
    if (window.isVisible())
        StartWaiting();
}

OuterSizeRestore* OuterSizeRestore::Waiting(const QWidget& window) {
    const auto restores =
        window.findChildren<OuterSizeRestore*>(QString(), Qt::FindDirectChildrenOnly);
    const auto waiting = std::ranges::find_if(restores, [](auto* r) { return !r->applied_; });
    return waiting == restores.end() ? nullptr : *waiting;
}

bool OuterSizeRestore::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
        StartWaiting();
        ApplyOnceFramed();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::UpdateRequest:
        if (waiting_)
            ApplyOnceFramed();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

QWidget& OuterSizeRestore::Window() const {
    return *static_cast<QWidget*>(parent());
}

void OuterSizeRestore::StartWaiting() {
    if (waiting_)
        return;
    waiting_ = true;
    // A window manager that draws no frame at all leaves the frame empty for good.
    QTimer::singleShot(kFrameWaitMs, this, &OuterSizeRestore::Apply);
}

void OuterSizeRestore::ApplyOnceFramed() {
    if (Platform::Current().Frame(Window()))
        Apply();
}

void OuterSizeRestore::Apply() {
    if (applied_)
        return;
    applied_ = true;
    Window().removeEventFilter(this);
    ApplyOuterSize(&Window(), ReportedFrameMargins(Window()), width_, height_);
    deleteLater();
    Q_EMIT Applied();
}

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
    const QString path = PlacementSettingsPath(application);
    switch (LookAtSettingsFile(path)) {
    case SettingsFile::Other:
        return false;
    case SettingsFile::TooBig:
        if (!QFile::remove(path)) // QSettings would read it whole before writing
            return false;
        break;
    case SettingsFile::Missing:
    case SettingsFile::Readable:
        break;
    }
    const QRect frame = window->frameGeometry();
    QSettings settings(path, QSettings::IniFormat);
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
    const QString path = PlacementSettingsPath(application);
    if (!SettingsFileIsUsable(path)) {
        ReportOddSettingsFile(path);
        return; // placed as if nothing were stored
    }
    const QSettings settings(path, QSettings::IniFormat);
    const QString group = QLatin1StringView(kSection) + u'/';
    const std::optional<int> left = StoredPixels(settings, group + u"Left"_s, window);
    const std::optional<int> top = StoredPixels(settings, group + u"Top"_s, window);
    if (left || top) {
        // move() places the frame's top-left corner, framed or not.
        const QPoint current = window->pos();
        window->move(left.value_or(current.x()), top.value_or(current.y()));
    }
    const std::optional<int> width = StoredSize(settings, group + u"Width"_s, window);
    const std::optional<int> height = StoredSize(settings, group + u"Height"_s, window);
    delete OuterSizeRestore::Waiting(*window);
    if (!width && !height)
        return;
    if (window->isVisible()) {
        if (const std::optional<QMargins> frame = Platform::Current().Frame(*window)) {
            ApplyOuterSize(window, *frame, width, height);
            return;
        }
    }
    new OuterSizeRestore(*window, width, height); // owned by the window
}

qint32 MakeTopmost(QWidget* window) {
    if (!window || !window->windowHandle())
        return 0;
    return Platform::Current().KeepAbove(*window) ? 1 : 0;
}

} // namespace Module1
