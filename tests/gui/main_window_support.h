// What the main window's UI tests share: a settings folder and folders of files in temp
// folders, the fixtures' folder, and a main window whose event passes during a scan a test can
// act in (as a user clicking while the scan lets events run).
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/text_file.h"
#include "gui/fakes.h"
#include "gui/job_list_dialog.h"
#include "gui/main_window.h"
#include "gui/modal_runner.h"
#include "gui/report_list.h"

namespace tablinor::test {

// The folder the fixture generators wrote, with `sub` appended.
inline QString fixturePath(const QString& sub) {
  return QString::fromLocal8Bit(qgetenv("TABLINOR_FIXTURES")) + QLatin1Char('/') + sub;
}

inline std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

inline QByteArray fileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

// A main window whose scan event passes can be acted in: `onPass` runs at the start of pass n
// (from 1), before the pending events are handled.
class ProbedMainWindow : public gui::MainWindow {
 public:
  using gui::MainWindow::MainWindow;
  int passes = 0;
  std::function<void(int pass)> onPass;

  void processPendingEvents() override {
    ++passes;
    if (onPass) onPass(passes);
    gui::MainWindow::processPendingEvents();
  }
};

// Shows nothing: the job list dialog "opened" at start-up counts as closed again at once (it
// stays loaded, hidden). `during` runs while it is "open".
class RecordingRunner : public gui::ModalRunner {
 public:
  int runs = 0;
  std::function<void(QDialog&)> during;
  void runModal(QDialog& dialog) override {
    ++runs;
    if (during) during(dialog);
  }
};

// A settings folder with a current job of the given cell specification lines (none: no job).
class Setup {
 public:
  Setup() : settings(dir.filePath(QStringLiteral("settings"))) { QDir().mkpath(settings); }

  void writeJob(const QString& name, const QStringList& lines) {
    iniSave(fsPath(settings + QStringLiteral("/default.ini")), (QStringLiteral("1.ini,") + name).toStdString());
    QDir().mkpath(settings + QStringLiteral("/config"));
    iniSave(fsPath(settings + QStringLiteral("/config/1.ini")), lines.join(QStringLiteral("\r\n")).toStdString());
  }

  // A folder of empty files with the given names (a name with "/" makes its subfolder).
  QString folderOf(const QString& name, const QStringList& files) {
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    for (const QString& file : files) writeBytes(folder + QLatin1Char('/') + file, "x");
    return folder;
  }

  std::unique_ptr<ProbedMainWindow> form() {
    return std::make_unique<ProbedMainWindow>(prompts, fsPath(settings), runner);
  }

  QTemporaryDir dir;
  QString settings;
  FakePrompts prompts;
  RecordingRunner runner;
};

template <class T>
T* child(QObject& window, const char* name) {
  return window.findChild<T*>(QString::fromLatin1(name));
}

// The menu state read back from the menu items and the idle-only group, one digit each: the tick
// and enabled state of クリア, of 実行, of ｷｬﾝｾﾙ, then whether the group is enabled.
inline QString menuState(gui::MainWindow& form) {
  auto& c = form.controls();
  QString out;
  for (bool on :
       {c.clearAction->isChecked(), c.clearAction->isEnabled(), c.runAction->isChecked(), c.runAction->isEnabled(),
        c.cancelAction->isChecked(), c.cancelAction->isEnabled(), c.extensionCombo->isEnabled()})
    out += on ? QLatin1Char('1') : QLatin1Char('0');
  return out;
}

// The three states in that form: running (only 実行 ticked, only ｷｬﾝｾﾙ enabled), idle (only ｷｬﾝｾﾙ
// ticked, all enabled), cleared (only クリア ticked, all enabled).
inline const QString kRunningMenu = QStringLiteral("0010010");
inline const QString kIdleMenu = QStringLiteral("0101111");
inline const QString kClearedMenu = QStringLiteral("1101011");

// True when every member of the idle-only group has the same enabled state `enabled` (sheetNameEdit
// aside: it follows the group only while 指定 is selected).
inline bool idleGroupIs(gui::MainWindow& form, bool enabled) {
  auto& c = form.controls();
  const bool all[] = {c.extensionCombo->isEnabled(),    c.jobsAction->isEnabled(),
                      c.activeSheetOption->isEnabled(), c.allSheetsOption->isEnabled(),
                      c.namedSheetOption->isEnabled(),  c.exitAction->isEnabled(),
                      c.openFolderAction->isEnabled(),  c.browseButton->isEnabled(),
                      c.saveListAction->isEnabled(),    c.subfoldersCheck->isEnabled()};
  for (bool b : all)
    if (b != enabled) return false;
  return true;
}

// Drops `data` onto the middle of the list, as the file manager does: enter, move, drop.
inline void dropOn(gui::ReportListView& list, QMimeData* data) {
  QWidget* viewport = list.viewport();
  const QPoint at = viewport->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
}

// Drops the folders onto the list, as local file URLs.
inline void dropFolders(gui::ReportListView& list, const QStringList& folders) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& folder : folders) urls << QUrl::fromLocalFile(folder);
  data.setUrls(urls);
  dropOn(list, &data);
}

inline QStringList headerTexts(gui::ReportListView& list) {
  QStringList out;
  for (int i = 1; i <= list.headerCount(); ++i) out << list.headerText(i);
  return out;
}

// Sub-item n of every row, in list order.
inline QStringList columnTexts(gui::ReportListView& list, int n) {
  QStringList out;
  for (int i = 0; i < list.itemCount(); ++i) out << list.subItemText(i, n);
  return out;
}

}  // namespace tablinor::test
