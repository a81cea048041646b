// The xlsx/xlsm format backend: reads through the package relationships, streaming only what a
// read needs; writes back by splicing inline strings into the sheet parts (xlsx_writer.h).
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "spreadsheet/format_backend.h"
#include "spreadsheet/xlsx/package.h"
#include "spreadsheet/xlsx/shared_strings.h"
#include "spreadsheet/xlsx/sheet_reader.h"
#include "spreadsheet/xlsx/styles.h"
#include "spreadsheet/xlsx/zip_archive.h"

namespace tablinor::spreadsheet {
namespace {

using namespace xlsx;

// What a workbook file is while it is open: its zip and package structure, and the lazily read
// shared strings and styles.
struct OpenPackage {
  ZipArchive zip;
  WorkbookPackage package;
  std::vector<SheetEntry> sheets;
  std::unique_ptr<SharedStrings> sharedStrings;
  std::optional<DateStyles> styles;
  std::vector<bool> rowsInOrder;  // by sheet: false once a read met rows out of order

  static Result<std::unique_ptr<OpenPackage>> open(const std::filesystem::path& path) {
    auto zip = ZipArchive::open(path);
    if (!zip) return zip.error();
    auto package = readPackage(*zip);
    if (!package) return package.error();
    auto open = std::unique_ptr<OpenPackage>(new OpenPackage{std::move(*zip), std::move(*package), {}, {}, {}, {}});
    for (const auto& sheet : open->package.sheets) open->sheets.push_back(sheet.entry);
    open->rowsInOrder.assign(open->sheets.size(), true);
    open->sharedStrings = std::make_unique<SharedStrings>(open->zip, open->package.sharedStringsPart);
    return open;
  }
};

class XlsxBackend final : public FormatBackend {
 public:
  XlsxBackend(std::filesystem::path path, std::unique_ptr<OpenPackage> open)
      : path_(std::move(path)), open_(std::move(open)) {}

  const std::vector<SheetEntry>& sheets() const override { return open_->sheets; }
  std::size_t activeSheet() const override { return open_->package.activeSheet; }
  const std::vector<DefinedName>& definedNames() const override { return open_->package.definedNames; }

  Result<std::vector<Value>> readCells(std::size_t sheet, std::span<const CellRef> cells) override {
    if (sheet >= open_->sheets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
    OpenPackage& open = *open_;
    CellSources sources{*open.sharedStrings,
                        [&open]() -> Result<const DateStyles*> {
                          if (!open.styles) {
                            auto styles = DateStyles::read(open.zip, open.package.stylesPart);
                            if (!styles) return styles.error();
                            open.styles = std::move(*styles);
                          }
                          return &*open.styles;
                        },
                        open.package.date1904};
    bool inOrder = open.rowsInOrder[sheet];
    auto values = readSheetCells(open.zip, open.package.sheets[sheet].part, cells, sources, inOrder);
    open.rowsInOrder[sheet] = inOrder;
    return values;
  }

  Result<void> checkEdit(const CellEdit&) override {
    return makeError(ErrorCode::Unsupported, "writing xlsx files is not supported yet");
  }

  Result<void> save(std::span<const CellEdit>) override {
    return makeError(ErrorCode::Unsupported, "writing xlsx files is not supported yet");
  }

 private:
  std::filesystem::path path_;
  std::unique_ptr<OpenPackage> open_;
};

}  // namespace

Result<std::unique_ptr<FormatBackend>> openXlsx(const std::filesystem::path& path) {
  auto open = OpenPackage::open(path);
  if (!open) return open.error();
  return std::unique_ptr<FormatBackend>(new XlsxBackend(path, std::move(*open)));
}

}  // namespace tablinor::spreadsheet
