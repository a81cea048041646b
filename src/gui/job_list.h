// The job list of the job list dialog: a report list with three columns — the job file
// name (hidden), the current-job mark "○" and the job name — one row per catalogue job, at most
// one row selected. Screen readers see its rows and cells through the tree view's table
// interface; since that shows hidden columns too, the file name is kept as data of the hidden
// cell (kFileRole) and its text stays empty, so they hear what a person sees.
#pragma once

#include <QTreeWidget>
#include <string>
#include <vector>

#include "jobs/catalogue.h"

namespace tablinor::gui {

class JobList : public QTreeWidget {
  Q_OBJECT

 public:
  // The columns: the row's own text and its two sub-items.
  enum Column { kFileColumn = 0, kMarkColumn = 1, kNameColumn = 2 };
  static inline const QString kMark = QStringLiteral("○");
  static constexpr int kFileRole = Qt::UserRole;

  explicit JobList(QWidget* parent);

  int rowCount() const;
  void removeAllRows();
  // Appends a row without mark; returns its index.
  int appendRow(const jobs::CatalogueEntry& entry);
  jobs::CatalogueEntry entry(int row) const;
  QString jobFile(int row) const;
  // Every row in list order, as the catalogue stores them.
  std::vector<jobs::CatalogueEntry> entries() const;

  bool isMarked(int row) const;
  void setMarked(int row, bool marked);
  void setJobName(int row, const std::string& jobName);
  // The first row whose file name is `jobFile`, or -1.
  int findRow(const std::string& jobFile) const;

  // The selected row, or -1 when none is.
  int selectedRow() const;
  void selectRow(int row);
  // Exchanges file name, mark and job name of two rows.
  void exchangeRows(int a, int b);
};

}  // namespace tablinor::gui
