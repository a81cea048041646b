#include "ui/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace tablinor::ui {
namespace {

QPixmap drawnIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double unit = size / 16.0;
  const QRectF sheet(unit, unit, 14 * unit, 14 * unit);
  painter.fillRect(sheet, QColor(0xff, 0xff, 0xff));
  painter.fillRect(QRectF(sheet.left(), sheet.top(), sheet.width(), 3 * unit), QColor(0x1f, 0x6f, 0x4a));
  painter.fillRect(QRectF(sheet.left(), sheet.top() + 3 * unit, 3 * unit, 11 * unit), QColor(0xd8, 0xe8, 0xdc));
  painter.setPen(QPen(QColor(0x7a, 0x9a, 0x86), qMax(1.0, unit / 2)));
  for (int row = 1; row < 4; ++row) {
    const double y = sheet.top() + 3 * unit + row * (11 * unit / 4);
    painter.drawLine(QPointF(sheet.left(), y), QPointF(sheet.right(), y));
  }
  for (double x : {sheet.left() + 3 * unit, sheet.left() + 8.5 * unit})
    painter.drawLine(QPointF(x, sheet.top() + 3 * unit), QPointF(x, sheet.bottom()));
  painter.setPen(QPen(QColor(0x1f, 0x4f, 0x3a), qMax(1.0, unit / 2)));
  painter.drawRect(sheet);
  return pixmap;
}

}  // namespace

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(drawnIcon(size));
  return icon;
}

}  // namespace tablinor::ui
