/*
 * Finds text in the cells of the workbooks under a folder, lists the hits and, for a replace,
 * previews and writes the new texts. search() walks the folder on the window's thread and hands
 * each target file to the worker; the findings are added to the table, `writes_` and `unread_`
 * before the walk goes on. Events are handled meanwhile, so `searching_` keeps out a second
 * search, a save and the opening of a hit, while stop() reaches the walk through
 * `state_.cancelFlag` and the current read through `stop_`. Only a replace whose walk was not
 * stopped goes on to the preview.
 */
#include "gui/cell_search_dialog.h"

#include "gui/failure_texts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "extract/folder_search.h"
#include "extract/held_writes.h"
#include "gui/background_reader.h"
#include "gui/modal_runner.h"
#include "gui/open_listed_file.h"
#include "gui/platform_prompts.h"
#include "gui/write_preview_dialog.h"
#include "listout/hit_list.h"

namespace tablinor::gui {
namespace {

// Tied to the header array and to the switch in text(), whose default branch is the last column: a
// new column needs all three changed.
constexpr int kColumns = 4;

// The length is passed along so that a NUL inside a text does not cut it short.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

QString noteOf(const extract::CellHit& hit) { return hitNoteWording(hit.note, hit.noteDetail); }

}  // namespace

int CellHitModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int CellHitModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

// Serves the display, the sort keys and the saved file alike, so a change here shows in all three.
// `row` is not checked against the list. A hit "abc" that becomes "xyz" with the note N reads "abc
// → xyz（N）" in the last column.
QString CellHitModel::text(int row, int column) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  switch (column) {
    case 0: return shownPath(r.path);
    case 1: return fromUtf8(r.hit.sheet);
    case 2: return fromUtf8(r.hit.cell);
    default: {
      const QString note = noteOf(r.hit);
      return note.isEmpty() ? content(row) : content(row) + QStringLiteral("（") + note + QStringLiteral("）");
    }
  }
}

// Tests whether there is a text after the replace, not whether it has characters: a cell "abc"
// that the replace empties still shows "abc → ".
QString CellHitModel::content(int row) const {
  const extract::CellHit& hit = rows_[static_cast<std::size_t>(row)].hit;
  return hit.after ? fromUtf8(hit.text) + QStringLiteral(" → ") + fromUtf8(*hit.after) : fromUtf8(hit.text);
}

QString CellHitModel::note(int row) const { return noteOf(rows_[static_cast<std::size_t>(row)].hit); }

// The tooltip repeats the cell's text because the table elides long paths in the middle; hovering
// shows the whole of it.
QVariant CellHitModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return text(index.row(), index.column());
}

QVariant CellHitModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
  static const QString headers[kColumns] = {QStringLiteral("ファイル"), QStringLiteral("シート"),
                                            QStringLiteral("セル"), QStringLiteral("内容")};
  return headers[section];
}

// Reorders `rows_` itself, so a view row is always the index into `rows_` that openHit() and
// saveHitsTo() use. The comparison is by text, which puts cell "A10" before "A2". Rows added later
// go to the end, whatever the sort.
void CellHitModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumns) return;
  emit layoutAboutToBeChanged();
  // Holds old row numbers in their new order: the keys "c", "a", "b" give 1, 2, 0. The keys are
  // built once per row and looked up by old number, so the rows may be moved only after the sort
  // is finished.
  std::vector<int> order_(rows_.size());
  std::iota(order_.begin(), order_.end(), 0);
  std::vector<QString> keys;
  keys.reserve(rows_.size());
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) keys.push_back(text(i, column));
  // Descending swaps the operands instead of reversing the result, so rows with equal keys keep
  // their earlier order in both directions.
  std::stable_sort(order_.begin(), order_.end(),
                   [&](int a, int b) { return order == Qt::AscendingOrder ? keys[a] < keys[b] : keys[b] < keys[a]; });
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  for (int i : order_) sorted.push_back(std::move(rows_[static_cast<std::size_t>(i)]));
  rows_ = std::move(sorted);
  emit layoutChanged();
}

void CellHitModel::clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// An empty list must return early: beginInsertRows takes the first and last new row, and last
// would fall before first. With 5 rows present and 3 hits the range is 5 to 7.
void CellHitModel::add(const std::string& path, const std::vector<extract::CellHit>& hits) {
  if (hits.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(hits.size()) - 1);
  for (const auto& hit : hits) rows_.push_back(Row{path, hit});
  endInsertRows();
}

// The reader, prompts and runner are held by reference and must outlive the dialog. `app` may be
// null; each job on the worker then uses an Application of its own.
CellSearchDialog::CellSearchDialog(CellSearchScope scope, spreadsheet::Application* app, BackgroundReader& reader,
                                   PlatformPrompts& prompts, ModalRunner& runner, std::filesystem::path settingsFolder,
                                   std::function<void()> afterWrite, QWidget* parent)
    : QDialog(parent),
      scope_(std::move(scope)),
      app_(app),
      reader_(reader),
      prompts_(prompts),
      runner_(runner),
      settingsFolder_(std::move(settingsFolder)),
      afterWrite_(std::move(afterWrite)) {
  setObjectName(QStringLiteral("cellSearchDialog"));
  setWindowTitle(kCellSearchTitle);
  auto* fields = new QFormLayout;
  findEdit_ = new QLineEdit(this);
  findEdit_->setObjectName(QStringLiteral("findEdit"));
  replaceEdit_ = new QLineEdit(this);
  replaceEdit_->setObjectName(QStringLiteral("replaceEdit"));
  fields->addRow(QStringLiteral("検索する文字列(&N)："), findEdit_);
  fields->addRow(QStringLiteral("置換後の文字列(&E)："), replaceEdit_);

  auto* options = new QHBoxLayout;
  fold_ = new QCheckBox(QStringLiteral("大文字と小文字、全角と半角を区別しない(&I)"), this);
  fold_->setObjectName(QStringLiteral("foldCheck"));
  whole_ = new QCheckBox(QStringLiteral("セル内容が完全に同一(&O)"), this);
  whole_->setObjectName(QStringLiteral("wholeCheck"));
  regex_ = new QCheckBox(QStringLiteral("正規表現(&X)"), this);
  regex_->setObjectName(QStringLiteral("regexCheck"));
  formulas_ = new QCheckBox(QStringLiteral("数式を検索(&M)"), this);
  formulas_->setObjectName(QStringLiteral("formulasCheck"));
  for (QCheckBox* box : {fold_, whole_, regex_, formulas_}) options->addWidget(box);

  auto* buttons = new QHBoxLayout;
  findButton_ = new QPushButton(QStringLiteral("すべて検索(&F)"), this);
  findButton_->setObjectName(QStringLiteral("findButton"));
  // Enter in either text field then starts a find, never a replace.
  findButton_->setDefault(true);
  replaceButton_ = new QPushButton(QStringLiteral("置換(&R)..."), this);
  replaceButton_->setObjectName(QStringLiteral("replaceButton"));
  stopButton_ = new QPushButton(QStringLiteral("中止(&S)"), this);
  stopButton_->setObjectName(QStringLiteral("stopButton"));
  stopButton_->setEnabled(false);
  saveButton_ = new QPushButton(QStringLiteral("保存..."), this);
  saveButton_->setObjectName(QStringLiteral("saveButton"));
  saveButton_->setEnabled(false);
  auto* close = new QPushButton(QStringLiteral("閉じる"), this);
  buttons->addWidget(findButton_);
  buttons->addWidget(replaceButton_);
  buttons->addWidget(stopButton_);
  buttons->addWidget(saveButton_);
  buttons->addStretch();
  buttons->addWidget(close);

  model_ = new CellHitModel(this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("hitTable"));
  table_->setModel(model_);
  // Every path starts with the same folders: what tells the rows apart is at their end.
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setWordWrap(false);  // a wrapped text is cut at its end whatever the elide mode
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Makes a header click call the model's sort(); turning it on also sorts at once, which does
  // nothing here because the list is still empty.
  table_->setSortingEnabled(true);
  table_->horizontalHeader()->setSortIndicatorShown(true);
  table_->horizontalHeader()->setStretchLastSection(true);
  // Room for a file's folder and name; the cell's text takes the rest.
  table_->horizontalHeader()->resizeSection(0, 3 * table_->horizontalHeader()->defaultSectionSize());
  table_->verticalHeader()->hide();
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLabel"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(options);
  layout->addLayout(buttons);
  layout->addWidget(table_, 1);
  layout->addWidget(status_);
  // Wide enough for a replace's 内容: the text, what it becomes and the note.
  resize(960, 480);

  connect(findButton_, &QPushButton::clicked, this, [this] { search(false); });
  connect(replaceButton_, &QPushButton::clicked, this, [this] { search(true); });
  connect(stopButton_, &QPushButton::clicked, this, [this] { stop(); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { saveHits(); });
  // Hiding does not go through closeEvent(), so the search has to be stopped here as well. The
  // dialog keeps its hits and texts for the next time it is shown.
  connect(close, &QPushButton::clicked, this, [this] {
    stop();
    hide();
  });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { openHit(index); });
}

CellSearchDialog::~CellSearchDialog() { stop(); }

void CellSearchDialog::closeEvent(QCloseEvent* event) {
  stop();
  QDialog::closeEvent(event);
}

// 保存 comes back only when there are hits, so this must run after the rows are in the model.
void CellSearchDialog::setSearching(bool on) {
  searching_ = on;
  findButton_->setEnabled(!on);
  replaceButton_->setEnabled(!on);
  stopButton_->setEnabled(on);
  saveButton_->setEnabled(!on && model_->rowCount() > 0);
}

// Two signals are needed: the flag ends the walk between files, the token ends the read under way
// on the worker. This only asks; it does not wait for either. Before the first search there is no
// token yet.
void CellSearchDialog::stop() {
  state_.cancelFlag = 1;
  if (stop_) stop_->request();
}

// Everything the user can get wrong is checked before the old results are cleared, so a refused
// search leaves the previous hits in the list. The guard matters because the buttons' handlers can
// run while an earlier call is still inside its walk.
void CellSearchDialog::search(bool replace) {
  if (searching_) return;
  extract::SearchSettings settings;
  settings.match.pattern = utf8(findEdit_->text());
  // With both boxes ticked the regular expression wins and the whole-cell option has no effect.
  settings.match.mode = regex_->isChecked()   ? extract::MatchMode::RegularExpression
                        : whole_->isChecked() ? extract::MatchMode::WholeText
                                              : extract::MatchMode::Substring;
  settings.match.foldCaseAndWidth = fold_->isChecked();
  // A replace ignores the formula option.
  settings.formulas = formulas_->isChecked() && !replace;
  settings.sheetMode = scope_.sheetMode();
  settings.sheetName = scope_.sheetName();
  if (replace) settings.replacement = utf8(replaceEdit_->text());
  if (settings.match.pattern.empty()) {
    prompts_.critical(this, QStringLiteral("検索する文字列を入力してください。"));
    return;
  }
  auto search = extract::CellSearch::make(std::move(settings));
  if (!search) {
    // What the search text lacks is said in the engine's words (the pattern compiler's), as the
    // window's other failures are.
    prompts_.critical(this, QStringLiteral("検索する文字列が正しくありません（") + fromUtf8(search.error().reason) +
                                QStringLiteral("）"));
    return;
  }
  const QString folder = scope_.folder();
  if (folder.isEmpty()) {
    prompts_.critical(this, QStringLiteral("フォルダパスを入力してください。"));
    return;
  }
  model_->clear();
  writes_.clear();
  writeNotes_.clear();
  unread_.clear();
  // Clears the cancel flag that an earlier stop() or finish() left at 1; otherwise this search
  // would count as stopped.
  state_ = extract::RunState{};
  // Copied once, so that editing the extensions in the main window during the walk does not change
  // which files are searched.
  targetText_ = scope_.targetText();
  // A new token each time, since stop() may already have requested the last one.
  stop_ = std::make_shared<CancellationToken>();
  setSearching(true);
  extract::WalkOptions walk;
  walk.stopListingAfterCancel = true;
  extract::walkFolder(
      *this, utf8(folder + QLatin1Char('/')),
      [&](const std::string& path) {
        if (extract::CellSearch::searches(path, targetText_)) searchFile(*search, path);
      },
      walk);
  // finish() sets the same flag, so a walk that ended through it is also reported as stopped and
  // offers no replace.
  const bool stopped = state_.cancelFlag == 1;
  setSearching(false);
  QString summary = stopped              ? kCellSearchStopped
                    : model_->rowCount() ? kCellSearchFound.arg(model_->rowCount())
                                         : kCellSearchNothing;
  if (!unread_.empty()) summary += QStringLiteral("　") + kCellSearchUnread.arg(unread_.size());
  status_->setText(summary);
  // After a stop the writes cover just part of the folder, so they are not offered; they stay
  // unused until the next search clears them.
  if (replace && !stopped) offerReplace(utf8(folder));
}

// Runs on the window's thread and blocks its caller, not the window, until the file is read. The
// locals can be captured by reference because runOnWorker returns only when the work is done.
void CellSearchDialog::searchFile(const extract::CellSearch& search, const std::string& path) {
  status_->setText(kCellSearchReading.arg(fromUtf8(path)));
  extract::FileFindings findings;
  bool abandoned = false;
  const std::shared_ptr<CancellationToken> stop = stop_;
  reader_.runOnWorker([&] {
    spreadsheet::Application own;
    // read() is given no token, so this scope is what connects it to 中止 and must be in place
    // before the call.
    const CancellationScope scope(*stop);
    findings = search.read(app_ ? *app_ : own, path);
    abandoned = stop->observed();
  });
  // Drops whatever the broken-off read found, so neither the list nor the writes hold part of a
  // file. Hits of earlier files stay.
  if (abandoned) return;
  // An error does not end the step: any hits found in the file are still listed.
  if (!findings.error.empty()) unread_.push_back(path + ": " + findings.error);
  model_->add(path, findings.hits);
  for (auto& write : extract::writesOf(findings)) writes_.push_back(std::move(write));
  // writesOf keeps the order of the hits it writes: those with a text after the replace.
  for (const auto& hit : findings.hits)
    if (hit.after) writeNotes_.push_back(noteOf(hit));
}

void CellSearchDialog::offerReplace(const std::string& folder) {
  if (writes_.empty()) {
    prompts_.information(this, kCellSearchNothingToWrite);
    return;
  }
  extract::ApplyReport report;
  const std::string job = "セル検索と置換: " + utf8(findEdit_->text()) + " → " + utf8(replaceEdit_->text()) + "\n";
  // Fills `report` while the preview is open, so the report is read only after runModal returns.
  // No token is set up here: stop() does not interrupt the writing.
  auto writeNow = [&] {
    reader_.runOnWorker([&] {
      spreadsheet::Application own;
      report = extract::applyPendingWrites(app_ ? *app_ : own, writes_, settingsFolder_, folder, job);
    });
  };
  WritePreviewDialog preview(writes_, writeNotes_, writeNow, this);
  runner_.runModal(preview);
  if (!preview.writeChosen()) return;
  QString summary = QStringLiteral("書き込んだブック：%1").arg(report.written.size());
  for (const auto& [path, reason] : report.refused)
    summary += QStringLiteral("\r\n") + shownPath(path) + QStringLiteral("：") + failureText(reason);
  if (report.refused.empty()) prompts_.information(this, summary);
  else prompts_.critical(this, summary);
  // The list keeps its rows, which go on showing each text before and after the replace.
  writes_.clear();
  writeNotes_.clear();
  if (afterWrite_) afterWrite_();
}

// Splits the stored path at its last slash: "/a/b/c.xlsx" gives the folder "/a/b" and the name
// "c.xlsx".
void CellSearchDialog::openHit(const QModelIndex& index) {
  if (!index.isValid() || searching_) return;
  const CellHitModel::Row& row = model_->row(index.row());
  const QString path = fromUtf8(row.path);
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  openListedFile(prompts_, this, listedFile(path.left(slash), path.mid(slash + 1), fromUtf8(row.hit.sheet)));
}

void CellSearchDialog::saveHits() {
  if (searching_ || model_->rowCount() == 0) return;
  const std::optional<QString> chosen =
      prompts_.saveFile(this, SaveFileRequest{kCellSearchSaveFilter, saveFileName_, kCellSearchSaveOptions});
  if (!chosen) return;
  // Remembered before the write, so the name is offered again even if saving fails.
  saveFileName_ = *chosen;
  saveHitsTo(*chosen);
}

// The rows in the list's order, the columns it shows with the note apart from the 内容.
void CellSearchDialog::saveHitsTo(const QString& path) {
  std::vector<std::string> header;
  for (int c = 0; c < model_->columnCount(); ++c)
    header.push_back(utf8(model_->headerData(c, Qt::Horizontal).toString()));
  // The fifth heading, matching the fifth field of each row below; the two lists must stay equal
  // in length.
  header.push_back("備考");
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<std::size_t>(model_->rowCount()));
  for (int r = 0; r < model_->rowCount(); ++r)
    rows.push_back({utf8(model_->text(r, 0)), utf8(model_->text(r, 1)), utf8(model_->text(r, 2)),
                    utf8(model_->content(r)), utf8(model_->note(r))});
  // The name alone decides: "HITS.XLSX" becomes a workbook, while a name without an extension is
  // written as csv under exactly that name.
  const auto format = path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive) ? listout::HitListFormat::Xlsx
                                                                                  : listout::HitListFormat::Csv;
  const auto written = listout::writeHitList(std::filesystem::path(utf8(path)), format, header, rows);
  if (!written) {
    prompts_.critical(this, kCellSearchSaveFailed + QStringLiteral("\r\n") + fromUtf8(written.error().reason));
    return;
  }
  status_->setText(kCellSearchSaved.arg(path));
}

// Lets a click on 中止 be handled on the window's thread while the walk is running.
void CellSearchDialog::processPendingEvents() { QCoreApplication::processEvents(); }

void CellSearchDialog::finish() {
  state_.cancelFlag = 1;
  state_.runFlag = 0;
}

void CellSearchDialog::showListingFailure(const std::string& message) { prompts_.critical(this, fromUtf8(message)); }

void CellSearchDialog::reportWriteFailure(const std::filesystem::path& file, const Error& failure) {
  prompts_.critical(this, shownPath(file.string()) + QStringLiteral("：") + failureText(failure));
}

}  // namespace tablinor::gui
