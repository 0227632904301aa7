#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <optional>

class QWidget;

// Window geometry in twips (1/1440 inch), the unit of every stored window position
// and size, converted with the screen's logical DPI (15 twips to a pixel at 96 DPI);
// the window placement memory and the keep-above request.
namespace Module1 {

inline constexpr double kTwipsPerInch = 1440.0;

// Twips per device-independent pixel on the screen that shows `widget` (the primary
// screen when `widget` is null or not yet on a screen).
[[nodiscard]] double TwipsPerPixel(const QWidget* widget);

// Whole pixels for a twips value, rounded to the nearest pixel.
[[nodiscard]] int TwipsToPixels(double twips, const QWidget* widget);

[[nodiscard]] double PixelsToTwips(int pixels, const QWidget* widget);

// The largest window coordinate or size, in pixels, that the window system holds
// (X11 keeps them in 16 bits).
inline constexpr int kLargestWindowPixels = 32767;

// The settings file of `application`: $XDG_CONFIG_HOME/<application>.ini.
[[nodiscard]] QString PlacementSettingsPath(const QString& application);

// Stores the window's outer frame (position and size, frame included) in twips under
// section "WindowPos", keys "Top", "Left", "Width", "Height", in that order. Whole
// values are written as plain integers. On Wayland, where the compositor places and
// frames the window, nothing is stored and the stored placement stays as it was. False
// when the settings file could not be written, or is no small regular file (then it is
// left as it is).
[[nodiscard]] bool SaveWindowPos(QWidget* window, const QString& application);

// Restores what SaveWindowPos stored, "Left", "Top", "Width", "Height" in that order
// (nothing on Wayland, where the window keeps its design size). A settings file that is
// no small regular file (a FIFO, a device, a folder, a huge file) is not read: the window
// is placed as if nothing were stored, and one line on the error output says so.
// A missing key, or a value that is not a finite number or that the window system
// cannot hold, leaves that property as it was. The position places the frame's
// top-left corner. The size is the outer size: until the window is shown and its frame
// is known, an OuterSizeRestore holds it, so that the window comes back with the same
// outer size.
void LoadWindowPos(QWidget* window, const QString& application);

// Asks the window manager to keep the window above all others, on its existing native
// window (never re-created). 1 once the window manager has taken the state; 0 when the
// window has no native window yet or nothing keeps it above the others.
[[nodiscard]] qint32 MakeTopmost(QWidget* window);

// A stored outer size waiting for the window's frame: once the window is shown and the
// window manager has framed it (at once where no window manager frames windows), sets
// the client size that gives this outer size, emits Applied and deletes itself. A child
// of the window; a new restore replaces a waiting one.
class OuterSizeRestore : public QObject {
    Q_OBJECT

public:
    OuterSizeRestore(QWidget& window, std::optional<int> width, std::optional<int> height);

    // The restore waiting on `window`, or null when none is.
    static OuterSizeRestore* Waiting(const QWidget& window);

Q_SIGNALS:
    // The stored size has been applied, or left aside as one the window cannot take.
    void Applied();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& Window() const;
    void StartWaiting();
    void ApplyOnceFramed();
    void Apply();

    std::optional<int> width_;
    std::optional<int> height_;
    bool waiting_ = false;
    bool applied_ = false;
};

} // namespace Module1
