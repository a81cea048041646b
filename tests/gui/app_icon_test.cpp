// The icon the windows show is the installed icon: both come from the one SVG. The About box's
// picture is compared, pixel for pixel, with the SVG rendered anew by rsvg-convert.
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "gui/about_box.h"
#include "gui/app_icon.h"

using namespace tablinor;

class AppIconTest : public QObject {
  Q_OBJECT

 private slots:
  void everySizeIsThere() {
    const QList<QSize> sizes = gui::applicationIcon().availableSizes();
    for (int size : {16, 24, 32, 48, 64, 128, 256})
      QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
  }

  void aboutBoxShowsTheSvg() {
    gui::AboutBox about;
    const QImage shown = about.iconLabel->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!shown.isNull());
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("icon.png"));
    const QString svg =
        qEnvironmentVariable("TABLINOR_SOURCE") + QStringLiteral("/data/icons/io.github.tablinor.Tablinor.svg");
    const int size = shown.width();
    QCOMPARE(QProcess::execute(QStringLiteral("rsvg-convert"),
                               {QStringLiteral("--width=%1").arg(size), QStringLiteral("--height=%1").arg(size),
                                QStringLiteral("--output=") + png, svg}),
             0);
    QCOMPARE(shown, QImage(png).convertToFormat(QImage::Format_ARGB32));
  }
};

QTEST_MAIN(AppIconTest)
#include "app_icon_test.moc"
