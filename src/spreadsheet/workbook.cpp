#include "spreadsheet/workbook.h"

#include <algorithm>
#include <memory>

#include "common/cancellation.h"
#include "spreadsheet/format_backend.h"

namespace tablinor::spreadsheet {
namespace {

enum class Container { Zip, Ole2, OldBiff, Other };

Container sniff(std::string_view head) {
  static constexpr std::string_view ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (head.starts_with(ole2)) return Container::Ole2;
  if (head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06")) return Container::Zip;
  // A bare BOF record of BIFF2, BIFF3 or BIFF4 (Excel 2.1 to 4.0), without a compound file.
  if (head.size() >= 4) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    if (b(0) == 0x09 && (b(1) == 0x00 || b(1) == 0x02 || b(1) == 0x04) && b(3) == 0x00 && b(2) >= 4 && b(2) <= 16)
      return Container::OldBiff;
  }
  return Container::Other;
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Folds Latin letters, half-width and full-width, to lower case; other characters stay.
std::string foldName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBC &&
               static_cast<unsigned char>(s[i + 2]) >= 0xA1 && static_cast<unsigned char>(s[i + 2]) <= 0xBA) {
      // U+FF21..U+FF3A (Ａ..Ｚ) to U+FF41..U+FF5A (ａ..ｚ)
      out += '\xEF';
      out += '\xBD';
      out += static_cast<char>(static_cast<unsigned char>(s[i + 2]) - 0xA1 + 0x81);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool sameName(std::string_view a, std::string_view b) { return foldName(a) == foldName(b); }

}  // namespace

Result<std::unique_ptr<FormatBackend>> openZipPackage(const std::filesystem::path& path, FileSnapshot file) {
  const FileIdentity identity = file.identity;
  auto zip =
      file.whole ? package::ZipArchive::fromBytes(std::move(file.bytes)) : package::ZipArchive::openInPlace(path);
  if (!zip) return zip.error();
  if (const auto mediaType = openDocumentMediaType(*zip)) return openOds(path, std::move(*zip), *mediaType, identity);
  return openXlsx(path, std::move(*zip), identity);
}

std::vector<Result<Value>> FormatBackend::readCellResults(std::size_t sheet, std::span<const CellRef> cells) {
  std::vector<Result<Value>> out;
  out.reserve(cells.size());
  auto read = readCells(sheet, cells);
  for (size_t i = 0; i < cells.size(); ++i) {
    if (read) out.emplace_back(std::move(read->at(i)));
    else out.emplace_back(read.error());
  }
  return out;
}

Result<std::unique_ptr<Workbook>> Application::open(const std::filesystem::path& path) {
  if (workbookOpen_) return makeError(ErrorCode::Busy, "another workbook is still open");
  // The containers read from memory come whole; a text file streams itself and gets its head.
  auto file = readFileSnapshot(path, kSnapshotWholeBytes, kSnapshotHeadBytes, [](std::string_view head) {
    const Container container = sniff(head);
    return container == Container::Zip || container == Container::Ole2;
  });
  if (!file) return makeError(ErrorCode::NotFound, "cannot open the file");
  const std::string_view head = std::string_view(file->bytes).substr(0, kSnapshotHeadBytes);
  const FileIdentity identity = file->identity;

  Result<std::unique_ptr<FormatBackend>> backend = makeError(ErrorCode::Unsupported, "not a spreadsheet file");
  switch (sniff(head)) {
    case Container::Zip: backend = openZipPackage(path, std::move(*file)); break;
    case Container::Ole2: backend = openXls(path, std::move(*file)); break;
    case Container::OldBiff:
      backend =
          makeError(ErrorCode::Unsupported, "an Excel 2.1-4.0 worksheet (BIFF2-BIFF4), a format that is not read");
      break;
    case Container::Other: {
      if (isFlatOpenDocumentSpreadsheet(head)) {
        backend = makeError(ErrorCode::Unsupported,
                            "a flat OpenDocument spreadsheet (.fods), a format that is not read: save it as .ods");
        break;
      }
      const std::string ext = lowerAscii(path.extension().string());
      if (ext == ".csv") backend = openDelimitedText(path, ',', head);
      else if (ext == ".txt") backend = openDelimitedText(path, '\t', head);
      break;
    }
  }
  if (!backend) return backend.error();
  workbookOpen_ = true;
  return std::unique_ptr<Workbook>(new Workbook(*this, path, identity, std::move(backend).value()));
}

Workbook::Workbook(Application& app, std::filesystem::path path, FileIdentity openedIdentity,
                   std::unique_ptr<FormatBackend> backend)
    : app_(&app), path_(std::move(path)), openedIdentity_(openedIdentity), backend_(std::move(backend)) {}

Workbook::~Workbook() { close(); }

void Workbook::close() {
  if (!backend_) return;
  backend_.reset();
  edits_.clear();
  app_->workbookOpen_ = false;
}

std::vector<std::string> Workbook::worksheets() const {
  std::vector<std::string> names;
  if (!backend_) return names;
  for (const auto& sheet : backend_->sheets())
    if (sheet.kind == SheetKind::Worksheet) names.push_back(sheet.name);
  return names;
}

Result<Worksheet> Workbook::worksheet(std::string_view name) {
  if (!backend_) return makeError(ErrorCode::NotFound, "the workbook is closed");
  const auto& sheets = backend_->sheets();
  for (size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i].kind == SheetKind::Worksheet && sameName(sheets[i].name, name)) return Worksheet(*this, i);
  return makeError(ErrorCode::NotFound, "no worksheet named \"" + std::string(name) + "\"");
}

Result<Worksheet> Workbook::activeSheet() {
  if (!backend_ || backend_->sheets().empty()) return makeError(ErrorCode::NotFound, "the workbook has no sheets");
  return Worksheet(*this, std::min(backend_->activeSheet(), backend_->sheets().size() - 1));
}

Result<CellRange> Workbook::resolve(std::size_t sheet, std::string_view address) const {
  if (auto range = parseAddress(address)) return *range;
  // A defined name: the sheet's own name first, then the workbook's.
  const DefinedName* found = nullptr;
  for (const auto& name : backend_->definedNames()) {
    if (!sameName(name.name, address)) continue;
    if (name.localSheet == static_cast<int>(sheet)) {
      found = &name;
      break;
    }
    if (name.localSheet < 0 && !found) found = &name;
  }
  if (found) {
    auto ref = parseSheetReference(found->formula);
    if (ref && sheet < backend_->sheets().size() && sameName(ref->sheet, backend_->sheets()[sheet].name))
      return ref->range;
    return makeError(ErrorCode::BadAddress,
                     "the name \"" + std::string(address) + "\" does not refer to cells of this sheet");
  }
  return makeError(ErrorCode::BadAddress, "not a cell address: \"" + std::string(address) + "\"");
}

Result<void> Workbook::save() {
  if (!backend_) return makeError(ErrorCode::NotFound, "the workbook is closed");
  if (edits_.empty()) return {};
  if (stopRequested()) return stoppedError();
  const NoStopScope wholeSave;  // once begun, a save runs to its end: never a half-written file
  std::vector<CellEdit> edits;
  edits.reserve(edits_.size());
  for (const auto& [key, text] : edits_) edits.push_back(CellEdit{key.first, key.second, text});
  auto pending = std::move(edits_);
  edits_.clear();
  auto saved = backend_->save(edits);
  if (!saved) edits_ = std::move(pending);
  return saved;
}

// The sheet's entry, or none once the workbook no longer has it: a workbook saved and not
// readable again has no sheets.
const SheetEntry* Worksheet::entry() const {
  const auto& sheets = book_->backend_->sheets();
  return index_ < sheets.size() ? &sheets[index_] : nullptr;
}

namespace {
Error sheetGone() {
  return makeError(ErrorCode::Io,
                   "the sheet can no longer be read: the workbook was saved and could not be read again");
}
}  // namespace

const std::string& Worksheet::name() const {
  static const std::string none;
  const SheetEntry* sheet = entry();
  return sheet ? sheet->name : none;
}

Result<Value> Worksheet::value(std::string_view address) {
  std::string one(address);
  return std::move(values(std::span<const std::string>(&one, 1)).front());
}

std::vector<Result<Value>> Worksheet::values(std::span<const std::string> addresses) {
  std::vector<Result<Value>> out;
  out.reserve(addresses.size());
  FormatBackend& backend = *book_->backend_;
  const SheetEntry* sheet = entry();
  if (!sheet) {
    for (size_t i = 0; i < addresses.size(); ++i) out.emplace_back(sheetGone());
    return out;
  }
  // An Excel 4 macro sheet stores its cells as a worksheet does, and a workbook may open on one.
  const SheetKind kind = sheet->kind;
  if (kind != SheetKind::Worksheet && kind != SheetKind::Macro) {
    for (size_t i = 0; i < addresses.size(); ++i)
      out.emplace_back(makeError(ErrorCode::Unsupported, "not a worksheet"));
    return out;
  }
  // Resolve every address first, then read the single cells in one pass.
  std::vector<CellRef> wanted;
  std::vector<Result<CellRange>> ranges;
  ranges.reserve(addresses.size());
  for (const auto& address : addresses) {
    ranges.push_back(book_->resolve(index_, address));
    if (ranges.back() && ranges.back()->isSingleCell()) wanted.push_back(ranges.back()->first);
  }
  std::vector<Result<Value>> read;
  if (!wanted.empty()) read = backend.readCellResults(index_, wanted);
  size_t next = 0;
  for (auto& range : ranges) {
    if (!range) {
      out.emplace_back(range.error());
    } else if (!range->isSingleCell()) {
      out.emplace_back(Value::block());
    } else {
      auto edit = book_->edits_.find({index_, range->first});
      Result<Value> v = std::move(read.at(next++));
      if (edit != book_->edits_.end()) out.emplace_back(Value::text(edit->second));
      else out.emplace_back(std::move(v));
    }
  }
  return out;
}

bool writeChangesNothing(const Value& current, std::string_view text) {
  return (current.kind() == Value::Kind::Text && current.str() == text) || (current.isEmpty() && text.empty());
}

Result<void> Worksheet::setText(std::string_view address, std::string_view text) {
  FormatBackend& backend = *book_->backend_;
  const SheetEntry* sheet = entry();
  if (!sheet) return sheetGone();
  if (sheet->kind != SheetKind::Worksheet) return makeError(ErrorCode::Unsupported, "not a worksheet");
  auto range = book_->resolve(index_, address);
  if (!range) return range.error();
  if (!range->isSingleCell()) return makeError(ErrorCode::BadAddress, "a range of several cells cannot take a text");
  // A text the cell already holds, or an empty text for a cell that holds nothing, is no change:
  // the file is not rewritten for it.
  if (auto current = value(address); current && writeChangesNothing(*current, text)) return {};
  CellEdit edit{index_, range->first, std::string(text)};
  if (auto checked = backend.checkEdit(edit); !checked) return checked.error();
  book_->edits_[{index_, range->first}] = std::move(edit.text);
  return {};
}

Result<void> Worksheet::visitCells(const CellVisitor& visit) {
  FormatBackend& backend = *book_->backend_;
  const SheetEntry* sheet = entry();
  if (!sheet) return sheetGone();
  const SheetKind kind = sheet->kind;
  if (kind != SheetKind::Worksheet && kind != SheetKind::Macro)
    return makeError(ErrorCode::Unsupported, "not a worksheet");
  return backend.visitCells(index_, visit);
}

Result<void> Worksheet::visitCellsHolding(const TextPrefilter& filter, const CellVisitor& visit) {
  FormatBackend& backend = *book_->backend_;
  const SheetEntry* sheet = entry();
  if (!sheet) return sheetGone();
  const SheetKind kind = sheet->kind;
  if (kind != SheetKind::Worksheet && kind != SheetKind::Macro)
    return makeError(ErrorCode::Unsupported, "not a worksheet");
  return backend.visitCellsHolding(index_, filter, visit);
}

}  // namespace tablinor::spreadsheet
