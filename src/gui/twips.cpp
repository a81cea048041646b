/*
 * Converts lengths between twips and pixels by a widget's logical DPI, separately for each axis,
 * and places widgets with the results.
 */
#include "gui/twips.h"

#include <QWidget>
#include <QtMath>

namespace tablinor::gui {

int twipsToPx(const QWidget& widget, double twips) { return qRound(twips * widget.logicalDpiX() / kTwipsPerInch); }
int twipsToPxY(const QWidget& widget, double twips) { return qRound(twips * widget.logicalDpiY() / kTwipsPerInch); }

// Rounding is not undone: at 96 DPI, 50 twips become 3 pixels, which come back as 45.
double pxToTwips(const QWidget& widget, int px) { return px * kTwipsPerInch / widget.logicalDpiX(); }
double pxToTwipsY(const QWidget& widget, int px) { return px * kTwipsPerInch / widget.logicalDpiY(); }

void placeTwips(QWidget& widget, double left, double top, double width, double height) {
  widget.setGeometry(twipsToPx(widget, left), twipsToPxY(widget, top), twipsToPx(widget, width),
                     twipsToPxY(widget, height));
}

}  // namespace tablinor::gui
