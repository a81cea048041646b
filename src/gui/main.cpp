// The desktop program: loads the main window (the start-up sequence, which may run over a folder
// given on the command line and opens the job list first), then shows it.
#include <QApplication>
#include <cstdio>

#include "common/console.h"
#include "common/settings_folder.h"
#include "gui/application_setup.h"
#include "gui/main_window.h"
#include "gui/qt_platform_prompts.h"

int main(int argc, char* argv[]) {
  if (const auto information = tablinor::gui::informationRequest(argc, argv)) {
    std::fputs(information->c_str(), stdout);
    return 0;
  }
  // Local time that the zone table cannot decide, and libzip's writes, go through the C library.
  tablinor::pinTimeZone();
  QApplication application(argc, argv);
  tablinor::gui::setUpApplication(application);
  tablinor::gui::QtPlatformPrompts prompts;
  tablinor::gui::MainWindow form(prompts, tablinor::settingsFolder(tablinor::currentExecutable()));
  form.startUp(tablinor::gui::commandLineFolder(QApplication::arguments().mid(1)));
  form.show();
  return application.exec();
}
