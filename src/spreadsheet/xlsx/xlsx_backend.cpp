// The xlsx/xlsm format backend: reads through the package relationships, streaming only what a
// read needs; writes back by splicing inline strings into the sheet parts (sheet_rewrite.h) and
// copying every other zip entry's compressed bytes (zip_writer.h).
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/atomic_file.h"
#include "common/cp932.h"
#include "common/utf8.h"
#include "spreadsheet/crypto/office_crypto.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/package/zip_writer.h"
#include "spreadsheet/xlsx/cell_text.h"
#include "spreadsheet/xlsx/package.h"
#include "spreadsheet/xlsx/part_edit.h"
#include "spreadsheet/xlsx/shared_strings.h"
#include "spreadsheet/xlsx/sheet_reader.h"
#include "spreadsheet/xlsx/sheet_rewrite.h"
#include "spreadsheet/xlsx/styles.h"

namespace tablinor::spreadsheet {
namespace {

using namespace xlsx;

constexpr std::size_t kMaxCellCharacters = 32767;
constexpr std::size_t kMaxKeptValues = 4096;

bool samePartIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Result<package::DeflatedPart> deflated(std::string_view bytes) {
  package::Deflater deflater;
  if (auto ok = deflater.add(bytes); !ok) return ok.error();
  return deflater.finish();
}

// What a workbook file is while it is open: its zip and package structure, and the lazily read
// shared strings and styles.
struct OpenPackage {
  package::ZipArchive zip;
  WorkbookPackage package;
  std::vector<SheetEntry> sheets;
  std::unique_ptr<SharedStrings> sharedStrings;
  std::optional<DateStyles> styles;
  std::vector<bool> mayStopEarly;  // by sheet: false once a read met a part that is not plainly in order
  // The values read so far, by sheet and cell: the package does not change while it is open, and
  // a write-back reads a cell several times (its value, the check of the write, the read-back's
  // expectation), each a pass over the sheet part. At most kMaxKeptValues.
  std::map<std::pair<std::size_t, CellRef>, Value> values;

  static Result<std::unique_ptr<OpenPackage>> open(const std::filesystem::path& path) {
    auto zip = package::ZipArchive::open(path);
    if (!zip) return zip.error();
    return from(std::move(*zip));
  }

  static Result<std::unique_ptr<OpenPackage>> from(Result<package::ZipArchive> zip) {
    if (!zip) return zip.error();
    auto package = readPackage(*zip);
    if (!package) return package.error();
    auto open = std::unique_ptr<OpenPackage>(new OpenPackage{std::move(*zip), std::move(*package), {}, {}, {}, {}, {}});
    for (const auto& sheet : open->package.sheets) open->sheets.push_back(sheet.entry);
    open->mayStopEarly.assign(open->sheets.size(), true);
    open->sharedStrings = std::make_unique<SharedStrings>(open->zip, open->package.sharedStringsPart);
    return open;
  }
};

class XlsxBackend final : public FormatBackend {
 public:
  XlsxBackend(std::filesystem::path path, std::unique_ptr<OpenPackage> open, std::optional<FileIdentity> identity,
              std::optional<Error> readOnly = std::nullopt)
      : path_(std::move(path)), open_(std::move(open)), identity_(identity), readOnly_(std::move(readOnly)) {}

  // After a save whose file cannot be read again there is no package: no sheets, and every read
  // gives that reason.
  const std::vector<SheetEntry>& sheets() const override { return open_ ? open_->sheets : noSheets_; }
  std::size_t activeSheet() const override { return open_ ? open_->package.activeSheet : 0; }
  const std::vector<DefinedName>& definedNames() const override {
    return open_ ? open_->package.definedNames : noNames_;
  }

  Result<std::vector<Value>> readCells(std::size_t sheet, std::span<const CellRef> cells) override {
    if (!open_) return reopenFailure_;
    if (sheet >= open_->sheets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
    OpenPackage& open = *open_;
    std::vector<Value> kept;
    kept.reserve(cells.size());
    for (const CellRef cell : cells) {
      const auto found = open.values.find({sheet, cell});
      if (found == open.values.end()) break;
      kept.push_back(found->second);
    }
    if (kept.size() == cells.size()) return kept;
    const CellSources sources = cellSources();
    bool mayStopEarly = open.mayStopEarly[sheet];
    auto values = readSheetCells(open.zip, open.package.sheets[sheet].part, cells, sources, mayStopEarly);
    open.mayStopEarly[sheet] = mayStopEarly;
    if (!values) return values;
    if (open.values.size() + cells.size() > kMaxKeptValues) open.values.clear();
    if (cells.size() <= kMaxKeptValues)
      for (std::size_t i = 0; i < cells.size(); ++i) open.values.emplace(std::pair{sheet, cells[i]}, (*values)[i]);
    return values;
  }

  Result<void> visitCells(std::size_t sheet, const CellVisitor& visit) override {
    if (!open_) return reopenFailure_;
    if (sheet >= open_->sheets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
    OpenPackage& open = *open_;
    return visitSheetCells(open.zip, open.package.sheets[sheet].part, cellSources(), visit);
  }

  Result<void> visitCellsHolding(std::size_t sheet, const TextPrefilter& filter, const CellVisitor& visit) override {
    if (!open_) return reopenFailure_;
    if (sheet >= open_->sheets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
    OpenPackage& open = *open_;
    return visitSheetCellsHolding(open.zip, open.package.sheets[sheet].part, cellSources(), filter, visit);
  }

  Result<void> checkEdit(const CellEdit& edit) override {
    if (readOnly_) return *readOnly_;
    auto index = checkTarget(edit);
    if (!index) return index.error();
    const CellText one{edit.cell, edit.text};
    auto checked = rewriteSheet(open_->zip, *index, open_->package.sheets[edit.sheet].part,
                                std::span<const CellText>(&one, 1), true);
    if (!checked) return checked.error();
    return {};
  }

  Result<void> save(std::span<const CellEdit> edits) override {
    if (!open_) return reopenFailure_;
    if (edits.empty()) return {};
    if (readOnly_) return *readOnly_;
    if (identityIfAny(path_) != identity_) return makeError(ErrorCode::Refused, kChangedByAnotherProgram);
    // By sheet, in cell order, the last text for a cell winning.
    std::map<std::size_t, std::map<CellRef, std::string>> bySheet;
    for (const auto& edit : edits) bySheet[edit.sheet][edit.cell] = edit.text;

    std::vector<package::EntryChange> changes;
    std::vector<zip_uint64_t> removed;
    bool formulaReplaced = false;
    for (const auto& [sheet, cells] : bySheet) {
      std::vector<CellText> texts;
      for (const auto& [cell, text] : cells) {
        auto index = checkTarget(CellEdit{sheet, cell, text});
        if (!index) return index.error();
        texts.push_back(CellText{cell, text});
      }
      const zip_uint64_t index = *open_->zip.locate(open_->package.sheets[sheet].part);
      auto rewritten = rewriteSheet(open_->zip, index, open_->package.sheets[sheet].part, texts, false);
      if (!rewritten) return rewritten.error();
      formulaReplaced = formulaReplaced || rewritten->formulaReplaced;
      changes.push_back(package::EntryChange{index, std::move(*rewritten->part)});
    }
    if (formulaReplaced)
      if (auto dropped = dropCalcChain(changes, removed); !dropped) return dropped;
    if (auto marked = markForRecalculation(changes); !marked) return marked;

    // A small new file is opened afresh from the very bytes written into the temporary, before
    // the replace: the read-back of the written file reads it here (readsWrittenBytes), and
    // later reads see it. Should the replace not happen, the original's package comes back.
    std::unique_ptr<OpenPackage> original;
    auto saved = replaceFile(path_, [&](const std::filesystem::path& temp) -> Result<void> {
      auto written = package::writeChangedArchive(path_, temp, changes, removed);
      if (!written) return written.error();
      if (written->bytes && written->bytes->size() <= kSnapshotWholeBytes) {
        original = std::move(open_);
        reopen(OpenPackage::from(package::ZipArchive::fromBytes(std::move(*written->bytes))), true);
      }
      return {};
    });
    if (!saved) {
      if (original) {
        open_ = std::move(original);
        readsWritten_ = false;
      }
      return saved;
    }
    if (!original) {
      // Later reads see the saved file.
      open_.reset();
      reopen(OpenPackage::open(path_), false);
    }
    identity_ = identityIfAny(path_);
    return {};
  }

  bool readsWrittenBytes() const override { return readsWritten_; }

 private:
  // The saved file's package, or the reason it cannot be read (then there are no sheets).
  void reopen(Result<std::unique_ptr<OpenPackage>> reopened, bool fromWrittenBytes) {
    readsWritten_ = fromWrittenBytes;
    if (!reopened) {
      reopenFailure_ = makeError(reopened.error().code,
                                 "the workbook was saved but cannot be read again: " + reopened.error().reason);
      return;
    }
    open_ = std::move(*reopened);
  }

  // Where the values of cells come from; the date styles are read on first use.
  CellSources cellSources() {
    OpenPackage& open = *open_;
    return CellSources{*open.sharedStrings,
                       [&open]() -> Result<const DateStyles*> {
                         if (!open.styles) {
                           auto styles = DateStyles::read(open.zip, open.package.stylesPart);
                           if (!styles) return styles.error();
                           open.styles = std::move(*styles);
                         }
                         return &*open.styles;
                       },
                       open.package.date1904};
  }

  // The zip index of the edited sheet's part, once the text and the target are known to be fit.
  Result<zip_uint64_t> checkTarget(const CellEdit& edit) const {
    if (!open_) return reopenFailure_;
    if (edit.sheet >= open_->sheets.size() || open_->sheets[edit.sheet].kind != SheetKind::Worksheet)
      return makeError(ErrorCode::Unsupported, "not a worksheet");
    if (const auto& duplicate = open_->zip.duplicateName())
      return makeError(ErrorCode::Refused, package::duplicateEntryReason(*duplicate));
    if (!utf8::isValid(edit.text)) return makeError(ErrorCode::Refused, "the text is not valid UTF-8");
    if (utf8::utf16Length(edit.text) > kMaxCellCharacters)
      return makeError(ErrorCode::Refused, "the text is longer than 32,767 characters");
    const auto& part = open_->package.sheets[edit.sheet].part;
    const auto index = part.empty() ? std::nullopt : open_->zip.locate(part);
    if (!index) return makeError(ErrorCode::Damaged, "the sheet's part " + part + " is missing");
    return *index;
  }

  // Formulas that depend on a written cell still hold their old cached results: the workbook is
  // marked so that spreadsheet programs recalculate it when they open it.
  Result<void> markForRecalculation(std::vector<package::EntryChange>& changes) const {
    const std::string& part = open_->package.workbookPart;
    const auto index = open_->zip.locate(part);
    if (!index) return makeError(ErrorCode::Damaged, "the workbook part " + part + " is missing");
    auto bytes = open_->zip.readAll(*index, package::kMaxSmallPartBytes);
    if (!bytes) return bytes.error();
    auto marked = withFullCalcOnLoad(*bytes, part);
    if (!marked) return marked.error();
    if (*marked == *bytes) return {};
    auto deflatedPart = deflated(*marked);
    if (!deflatedPart) return deflatedPart.error();
    changes.push_back(package::EntryChange{*index, std::move(*deflatedPart)});
    return {};
  }

  // calcChain lists formula cells; a replaced formula would leave it pointing at a text cell,
  // which Excel reports as damage. It goes, with its relationship and content type.
  Result<void> dropCalcChain(std::vector<package::EntryChange>& changes, std::vector<zip_uint64_t>& removed) const {
    const WorkbookPackage& package = open_->package;
    if (package.calcChainPart.empty()) return {};
    const auto chain = open_->zip.locate(package.calcChainPart);
    if (!chain) return {};
    removed.push_back(*chain);

    const std::string relsPart = relationshipsPartOf(package.workbookPart);
    const std::string overridePart = "/" + package.calcChainPart;
    const struct {
      std::string part;
      std::function<bool(const package::XmlName&, const char**)> remove;
    } edits[] = {
        {relsPart,
         [](const package::XmlName& name, const char** attributes) {
           const char* type = package::findAttribute(attributes, {}, "Type");
           return name.local == "Relationship" && type && std::string_view(type).ends_with("/calcChain");
         }},
        {"[Content_Types].xml",
         [&overridePart](const package::XmlName& name, const char** attributes) {
           const char* part = package::findAttribute(attributes, {}, "PartName");
           return name.local == "Override" && part && samePartIgnoringCase(part, overridePart);
         }},
    };
    for (const auto& edit : edits) {
      const auto index = open_->zip.locate(edit.part);
      if (!index) continue;
      auto bytes = open_->zip.readAll(*index, package::kMaxSmallPartBytes);
      if (!bytes) return bytes.error();
      auto changed = withoutElements(*bytes, edit.part, edit.remove);
      if (!changed) return changed.error();
      if (*changed == *bytes) continue;
      auto part = deflated(*changed);
      if (!part) return part.error();
      changes.push_back(package::EntryChange{*index, std::move(*part)});
    }
    return {};
  }

  std::filesystem::path path_;
  std::unique_ptr<OpenPackage> open_;
  std::optional<FileIdentity> identity_;
  std::optional<Error> readOnly_;  // why nothing may be written, for a package read from memory
  Error reopenFailure_{ErrorCode::Io, "the workbook is not open"};
  bool readsWritten_ = false;  // open_ was opened from the bytes the last save wrote
  const std::vector<SheetEntry> noSheets_;
  const std::vector<DefinedName> noNames_;
};

}  // namespace

Result<std::unique_ptr<FormatBackend>> openXlsx(const std::filesystem::path& path, package::ZipArchive zip,
                                                std::optional<FileIdentity> identity) {
  auto open = OpenPackage::from(std::move(zip));
  if (!open) return open.error();
  return std::unique_ptr<FormatBackend>(new XlsxBackend(path, std::move(*open), identity));
}

Result<std::unique_ptr<FormatBackend>> openDecryptedXlsx(const std::filesystem::path& path, std::string package) {
  auto open = OpenPackage::from(package::ZipArchive::fromBytes(std::move(package)));
  if (!open) return open.error();
  // Writing would mean saving the package unencrypted, dropping the file's protection.
  return std::unique_ptr<FormatBackend>(new XlsxBackend(
      path, std::move(*open), std::nullopt, makeError(ErrorCode::Refused, std::string(crypto::kNotWritten))));
}

}  // namespace tablinor::spreadsheet
