#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

// Window geometry in twips (1/1440 inch), the unit of every stored window position
// and size, converted with the screen's logical DPI (15 twips to a pixel at 96 DPI);
// the window placement memory and the keep-above request.
namespace Module1 {

inline constexpr double kTwipsPerInch = 1440.0;

// Twips per device-independent pixel on the screen that shows `widget` (the primary
// screen when `widget` is null or not yet on a screen).
double TwipsPerPixel(const QWidget* widget);

// Whole pixels for a twips value, rounded to the nearest pixel.
int TwipsToPixels(double twips, const QWidget* widget);

double PixelsToTwips(int pixels, const QWidget* widget);

// The largest window coordinate or size, in pixels, that the window system holds
// (X11 keeps them in 16 bits).
inline constexpr int kLargestWindowPixels = 32767;

// The settings file of `application`: $XDG_CONFIG_HOME/<application>.ini.
QString PlacementSettingsPath(const QString& application);

// Stores the window's outer frame (position and size, frame included) in twips under
// section "WindowPos", keys "Top", "Left", "Width", "Height", in that order. Whole
// values are written as plain integers. On Wayland, where the compositor places and
// frames the window, nothing is stored and the stored placement stays as it was. False
// when the settings file could not be written.
bool SaveWindowPos(QWidget* window, const QString& application);

// Restores what SaveWindowPos stored, "Left", "Top", "Width", "Height" in that order
// (nothing on Wayland, where the window keeps its design size).
// A missing key, or a value that is not a finite number or that the window system
// cannot hold, leaves that property as it was. The position places the frame's
// top-left corner. The size is the outer size: while the window manager has not yet
// framed the window, it is applied as soon as the frame is known (or, with no window
// manager, shortly after the first show), so that the window comes back with the
// same outer size.
void LoadWindowPos(QWidget* window, const QString& application);

// Asks the window system to keep the window above all others, on its existing native
// window (never re-created). Non-zero when the request was made; 0 when the window has
// no native window yet or the platform cannot keep windows above others.
qint32 MakeTopmost(QWidget* window);

} // namespace Module1
