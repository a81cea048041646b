// Shared by the job dialog tests: a settings folder in a temp folder, the main window's side of
// the job dialogs, and a modal runner that shows a dialog without blocking so the test can click
// it as a user would.
#pragma once

#include <QAccessible>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/cp932.h"
#include "gui/fakes.h"
#include "gui/job_dialog_host.h"
#include "gui/job_list_dialog.h"
#include "gui/modal_runner.h"

namespace tablinor::test {

// Every row of the job list as "file|mark|name" (the file name is the hidden column's data).
inline QStringList jobListRows(const QTreeWidget& list) {
  QStringList out;
  for (int row = 0; row < list.topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = list.topLevelItem(row);
    out << item->data(0, Qt::UserRole).toString() + '|' + item->text(1) + '|' + item->text(2);
  }
  return out;
}

// The selected row of the job list, -1 for none.
inline int selectedJobRow(const QTreeWidget& list) {
  const auto selected = list.selectedItems();
  return selected.isEmpty() ? -1 : list.indexOfTopLevelItem(selected.front());
}

// Shows the dialog application-modal and returns at once; records every opening.
class ShowModalRunner : public gui::ModalRunner {
 public:
  void runModal(QDialog& dialog) override {
    opened.push_back(dialog.objectName());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
  }
  std::vector<QString> opened;
};

// The main window as the job dialogs see it. At each reset it notes what "default.ini" held,
// which is what the main window would load.
class FakeHost : public gui::JobDialogHost {
 public:
  explicit FakeHost(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void reset() override {
    std::ifstream in(folder_ / "default.ini", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    defaultIniAtReset.push_back(bytes.str());
  }
  int resultRowCount() override { return resultRows; }

  int resultRows = 0;
  std::vector<std::string> defaultIniAtReset;

 private:
  std::filesystem::path folder_;
};

// A settings folder with its subfolder "config", removed at the end of the test.
class SettingsFolder {
 public:
  SettingsFolder() { std::filesystem::create_directories(path() / "config"); }
  std::filesystem::path path() const { return std::filesystem::path(dir_.path().toStdString()); }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path() / name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // nullopt when there is no such file.
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(path() / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path() / name); }

 private:
  QTemporaryDir dir_;
};

// CP932 bytes of a UTF-8 literal, as the Windows program writes them.
inline std::string sjis(const std::string& utf8) { return cp932::fromUtf8(utf8).value(); }

template <class T>
T* child(QObject& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromUtf8(name));
  if (!found) qFatal("no control %s", name);
  return found;
}

inline void click(QObject& root, const char* buttonName) {
  QTest::mouseClick(child<QPushButton>(root, buttonName), Qt::LeftButton);
}

// The job list dialog over a fresh settings folder, owned by a plain window, shown through
// `runner` unless another runner is given; its job list and editor as a test finds them.
struct JobDialogs {
  explicit JobDialogs(gui::ModalRunner* modalRunner = nullptr)
      : jobListDialog(std::make_unique<gui::JobListDialog>(host, prompts, folder.path(), &owner,
                                                           modalRunner ? *modalRunner : runner)) {}

  QTreeWidget* list() { return child<QTreeWidget>(*jobListDialog, "jobList"); }
  QStringList rows() { return jobListRows(*list()); }
  int selectedRow() { return selectedJobRow(*list()); }
  // A click on the middle of `row`, as a user selects it.
  void clickRow(int row) {
    const QRect rect = list()->visualItemRect(list()->topLevelItem(row));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
  }
  QDialog* editor() { return child<QDialog>(*jobListDialog, "jobEditorDialog"); }

  SettingsFolder folder;
  FakePrompts prompts;
  FakeHost host{folder.path()};
  ShowModalRunner runner;
  QWidget owner;
  std::unique_ptr<gui::JobListDialog> jobListDialog;
};

// The rows of a report list as a screen reader gets them: every visible cell's text through
// the list's accessible table, joined by "|".
inline QStringList accessibleRows(QWidget* list) {
  QStringList rows;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
  QAccessibleTableInterface* table = iface ? iface->tableInterface() : nullptr;
  if (!table) return {"<no accessible table>"};
  for (int row = 0; row < table->rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column) {
      QAccessibleInterface* cell = table->cellAt(row, column);
      cells << (cell ? cell->text(QAccessible::Name) : QStringLiteral("<none>"));
    }
    rows << cells.join('|');
  }
  return rows;
}

inline QString accessibleName(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  return iface ? iface->text(QAccessible::Name) : QString();
}

}  // namespace tablinor::test
