// Window layouts are given in twips (1440 per inch); widgets are placed in pixels of their
// logical DPI. Qt 6 reports 96 for every widget and scales by itself, so one pixel is 15 twips.
#pragma once

class QWidget;

namespace tablinor::gui {

inline constexpr double kTwipsPerInch = 1440.0;

// Pixels for `twips` at the horizontal (X) or vertical (Y) logical DPI of `widget`, rounded to
// the nearest pixel.
int twipsToPx(const QWidget& widget, double twips);
int twipsToPxY(const QWidget& widget, double twips);
// Twips for `px` at the logical DPI of `widget`.
double pxToTwips(const QWidget& widget, int px);
double pxToTwipsY(const QWidget& widget, int px);

// Sets the geometry of `widget` inside its parent from twips.
void placeTwips(QWidget& widget, double left, double top, double width, double height);

}  // namespace tablinor::gui
