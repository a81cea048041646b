// The xls format backend: a BIFF5/BIFF8 workbook inside an OLE2 compound file.
#include "common/text_file.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/xls/biff_reader.h"
#include "spreadsheet/xls/cfb.h"

namespace tablinor::spreadsheet {
namespace {

constexpr std::size_t kMaxXlsBytes = std::size_t{512} << 20;

class XlsBackend final : public FormatBackend {
 public:
  XlsBackend(std::filesystem::path path, xls::CompoundFile file, std::size_t streamEntry, xls::BiffWorkbook book)
      : path_(std::move(path)), file_(std::move(file)), streamEntry_(streamEntry), book_(std::move(book)) {}

  const std::vector<SheetEntry>& sheets() const override { return book_.sheets(); }
  std::size_t activeSheet() const override { return book_.activeSheet(); }
  const std::vector<DefinedName>& definedNames() const override { return book_.definedNames(); }

  Result<std::vector<Value>> readCells(std::size_t sheet, std::span<const CellRef> cells) override {
    return book_.readCells(sheet, cells);
  }

  Result<void> checkEdit(const CellEdit&) override {
    return makeError(ErrorCode::Unsupported, "xls is not written yet");
  }

  Result<void> save(std::span<const CellEdit>) override {
    return makeError(ErrorCode::Unsupported, "xls is not written yet");
  }

 private:
  std::filesystem::path path_;
  xls::CompoundFile file_;
  std::size_t streamEntry_;
  xls::BiffWorkbook book_;
};

}  // namespace

Result<std::unique_ptr<FormatBackend>> openXls(const std::filesystem::path& path) {
  auto bytes = readFileBytes(path, kMaxXlsBytes);
  if (!bytes) return bytes.error();
  auto file = xls::CompoundFile::parse(std::move(bytes).value());
  if (!file) return file.error();
  const auto entry = file->findRootStream({"Workbook", "Book"});
  if (!entry) return makeError(ErrorCode::Unsupported, "the compound file holds no workbook");
  auto stream = file->readStream(*entry);
  if (!stream) return stream.error();
  auto book = xls::BiffWorkbook::parse(std::move(stream).value());
  if (!book) return book.error();
  return std::unique_ptr<FormatBackend>(
      new XlsBackend(path, std::move(file).value(), *entry, std::move(book).value()));
}

}  // namespace tablinor::spreadsheet
