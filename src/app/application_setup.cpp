#include "app/application_setup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

#include "ui/app_icon.h"

namespace tablinor::app {

void setUpApplication(QApplication& application) {
  QApplication::setApplicationName(QStringLiteral("Tablinor"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tablinor"));
  QApplication::setApplicationVersion(QStringLiteral(TABLINOR_VERSION));
  QApplication::setWindowIcon(ui::applicationIcon());

  QFont font(QString::fromLatin1(kJapaneseFontFamily));
  font.setPointSizeF(kFontPointSize);
  font.setStyleHint(QFont::SansSerif);
  QApplication::setFont(font);

  auto* translator = new QTranslator(&application);
  if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
  else
    delete translator;
}

}  // namespace tablinor::app
