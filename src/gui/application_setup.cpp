#include "gui/application_setup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstring>

#include "gui/app_icon.h"

namespace tablinor::gui {
namespace {

// Qt 6 asks for the file dialog's type texts ("Folder", "Drive", "File", "%1 File") in the
// context QAbstractFileIconProvider; the Japanese catalogues Debian ships (Qt 6.4) hold them
// only under QFileDialog, where Qt 5 asked. This looks them up there, in Qt's own catalogue.
class FileIconProviderTexts final : public QTranslator {
 public:
  FileIconProviderTexts(const QTranslator& qtTexts, QObject* parent) : QTranslator(parent), qtTexts_(qtTexts) {}

  QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    return qtTexts_.translate("QFileDialog", sourceText, disambiguation, n);
  }
  bool isEmpty() const override { return false; }

 private:
  const QTranslator& qtTexts_;
};

}  // namespace

void setUpApplication(QApplication& application) {
  // No application display name: Qt would add " — Tablinor" to every window title, and the
  // captions are the program's own texts. The window manager finds the program by its desktop
  // file name instead.
  QApplication::setApplicationName(QStringLiteral("Tablinor"));
  QApplication::setDesktopFileName(QStringLiteral("tablinor"));
  QApplication::setApplicationVersion(QStringLiteral(TABLINOR_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral(TABLINOR_APP_ID));
  QApplication::setWindowIcon(applicationIcon());

  QFont font(QString::fromLatin1(kJapaneseFontFamily));
  font.setPointSizeF(kFontPointSize);
  font.setStyleHint(QFont::SansSerif);
  QApplication::setFont(font);

  // Qt's own Japanese texts (Debian's qt6-translations-l10n); without them Qt's English stays.
  auto* qtTexts = new QTranslator(&application);
  if (!qtTexts->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete qtTexts;
    return;
  }
  QApplication::installTranslator(qtTexts);
  QApplication::installTranslator(new FileIconProviderTexts(*qtTexts, &application));
}

std::optional<std::string> informationRequest(int argc, const char* const* argv) {
  if (argc != 2) return std::nullopt;
  if (std::strcmp(argv[1], "--version") == 0) return std::string("tablinor ") + TABLINOR_VERSION + "\n";
  if (std::strcmp(argv[1], "--help") != 0) return std::nullopt;
  return R"(Usage: tablinor [FOLDER]
The desktop program of Tablinor, with a Japanese interface: lists the files of
a folder with the cell values a job reads from its spreadsheets (xls, xlsx,
xlsm, ods, csv, txt), rewrites them by find-and-replace and can write them back.

With FOLDER the program lists that folder at start-up: the whole argument text,
double quotes removed, is the folder. Without it the folder and window size of
the last use come back. The job list opens first; the main window follows.

Options:
      --help       show this text and exit (as the only argument)
      --version    show the version and exit (as the only argument)

Settings folder:
  config.ini, default.ini, path.ini and the job folder config are kept in
  $TABLINOR_HOME when set; otherwise in the program's own folder when it
  already holds config.ini, path.ini or default.ini and can be written
  (portable use); otherwise in $XDG_CONFIG_HOME/tablinor (by default
  ~/.config/tablinor).

tablinor-cli(1) runs the same jobs without a window.
)";
}

}  // namespace tablinor::gui
