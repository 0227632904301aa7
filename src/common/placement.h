#pragma once

class QWidget;

// Window geometry in twips (1/1440 inch), the unit of every stored window position
// and size, converted with the screen's logical DPI (15 twips to a pixel at 96 DPI).
namespace Module1 {

inline constexpr double kTwipsPerInch = 1440.0;

// Twips per device-independent pixel on the screen that shows `widget` (the primary
// screen when `widget` is null or not yet on a screen).
double TwipsPerPixel(const QWidget* widget);

// Whole pixels for a twips value, rounded to the nearest pixel.
int TwipsToPixels(double twips, const QWidget* widget);

double PixelsToTwips(int pixels, const QWidget* widget);

} // namespace Module1
