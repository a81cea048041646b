// The OpenDocument spreadsheet (.ods) backend: the package by its manifest, content.xml streamed
// for reads (content_reader.h); write-back splices string cells into content.xml
// (content_rewrite.h) and copies every other zip entry's compressed bytes, so the stored
// `mimetype` entry stays first.
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "common/atomic_file.h"
#include "common/utf8.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/ods/content_reader.h"
#include "spreadsheet/ods/content_rewrite.h"
#include "spreadsheet/ods/ods_names.h"
#include "spreadsheet/ods/ods_package.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/package/zip_writer.h"

namespace tablinor::spreadsheet {
namespace {

using namespace ods;

struct OpenOds {
  package::ZipArchive zip;
  OdsPackage package;
  std::vector<SheetEntry> sheets;
  std::optional<std::string> content;   // the bytes of content.xml not kept, once a write needs them
  std::optional<BooleanStyles> styles;  // once a number's style is looked up; refers to zip and package

  static Result<std::unique_ptr<OpenOds>> open(const std::filesystem::path& path) {
    return from(package::ZipArchive::open(path));
  }

  static Result<std::unique_ptr<OpenOds>> from(Result<package::ZipArchive> zip) {
    if (!zip) return zip.error();
    auto package = readOdsPackage(*zip);
    if (!package) return package.error();
    auto open = std::unique_ptr<OpenOds>(new OpenOds{std::move(*zip), std::move(*package), {}, {}, {}});
    for (const auto& name : open->package.tables.names) open->sheets.push_back(SheetEntry{name, SheetKind::Worksheet});
    return open;
  }

  Result<const std::string*> contentBytes() {
    if (package.content.bytes) return &*package.content.bytes;
    if (!content) {
      auto bytes = zip.readAll(package.content.index, package::kMaxSheetBytes);
      if (!bytes) return bytes.error();
      content = std::move(*bytes);
    }
    return &*content;
  }
};

class OdsBackend final : public FormatBackend {
 public:
  OdsBackend(std::filesystem::path path, std::unique_ptr<OpenOds> open, std::optional<FileIdentity> identity)
      : path_(std::move(path)), open_(std::move(open)), identity_(identity) {}

  // The cell styles, made when a number's style has to be looked up, read as far as asked.
  StylesSource stylesSource() {
    OpenOds& open = *open_;
    return [&open]() -> Result<BooleanStyles*> {
      if (!open.styles) open.styles.emplace(open.zip, open.package.content);
      return &*open.styles;
    };
  }

  const std::vector<SheetEntry>& sheets() const override { return open_ ? open_->sheets : noSheets_; }
  std::size_t activeSheet() const override { return open_ ? open_->package.activeTable : 0; }
  const std::vector<DefinedName>& definedNames() const override {
    return open_ ? open_->package.definedNames : noNames_;
  }

  Result<std::vector<Value>> readCells(std::size_t sheet, std::span<const CellRef> cells) override {
    if (!open_) return reopenFailure_;
    if (sheet >= open_->sheets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
    OpenOds& open = *open_;
    return readTableCells(open.zip, open.package.content, open.package.tables, sheet, cells, stylesSource());
  }

  Result<void> visitCells(std::size_t sheet, const CellVisitor& visit) override {
    if (!open_) return reopenFailure_;
    if (sheet >= open_->sheets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
    return visitTableCells(open_->zip, open_->package.content, open_->package.tables, sheet, visit, stylesSource());
  }

  Result<void> checkEdit(const CellEdit& edit) override {
    if (auto fit = checkTarget(edit); !fit) return fit;
    auto content = open_->contentBytes();
    if (!content) return content.error();
    const CellText one{edit.cell, edit.text};
    auto checked =
        rewriteContent(**content, edit.sheet, open_->sheets[edit.sheet].name, std::span<const CellText>(&one, 1), true);
    if (!checked) return checked.error();
    return {};
  }

  Result<void> save(std::span<const CellEdit> edits) override {
    if (!open_) return reopenFailure_;
    if (edits.empty()) return {};
    if (identityIfAny(path_) != identity_)
      return makeError(ErrorCode::Refused, "the file was changed by another program after it was opened");
    // By sheet, in cell order, the last text for a cell winning.
    std::map<std::size_t, std::map<CellRef, std::string>> bySheet;
    for (const auto& edit : edits) {
      if (auto fit = checkTarget(edit); !fit) return fit;
      bySheet[edit.sheet][edit.cell] = edit.text;
    }
    auto original = open_->contentBytes();
    if (!original) return original.error();
    std::string content;
    const std::string* current = *original;
    for (const auto& [sheet, cells] : bySheet) {
      std::vector<CellText> texts;
      for (const auto& [cell, text] : cells) texts.push_back(CellText{cell, text});
      auto rewritten = rewriteContent(*current, sheet, open_->sheets[sheet].name, texts, false);
      if (!rewritten) return rewritten.error();
      content = std::move(*rewritten);
      current = &content;
    }
    package::Deflater deflater;
    if (auto added = deflater.add(content); !added) return added;
    auto part = deflater.finish();
    if (!part) return part.error();
    std::vector<package::EntryChange> changes{package::EntryChange{open_->package.content.index, std::move(*part)}};

    std::unique_ptr<OpenOds> written;
    auto saved = replaceFile(path_, [&](const std::filesystem::path& temp) -> Result<void> {
      if (auto archive = package::writeChangedArchive(path_, temp, changes, {}); !archive) return archive.error();
      // Only what opens again as this package replaces the file: libzip rewrites a damaged
      // archive as it understands it, which need not be as it was read here.
      auto again = OpenOds::open(temp);
      if (!again)
        return makeError(again.error().code, "the saved workbook would not open again: " + again.error().reason);
      written = std::move(*again);
      return {};
    });
    if (!saved) return saved;
    // Later reads see the saved file: the open of the temporary, whose bytes (or, for a large
    // file, whose inode) are what took the original's place.
    open_ = std::move(written);
    identity_ = identityIfAny(path_);
    return {};
  }

 private:
  Result<void> checkTarget(const CellEdit& edit) const {
    if (!open_) return reopenFailure_;
    if (edit.sheet >= open_->sheets.size()) return makeError(ErrorCode::NotFound, "no such sheet");
    if (const auto& duplicate = open_->zip.duplicateName())
      return makeError(ErrorCode::Refused, package::duplicateEntryReason(*duplicate));
    if (!utf8::isValid(edit.text)) return makeError(ErrorCode::Refused, "the text is not valid UTF-8");
    return checkCellText(edit.text);
  }

  std::filesystem::path path_;
  std::unique_ptr<OpenOds> open_;
  std::optional<FileIdentity> identity_;
  Error reopenFailure_{ErrorCode::Io, "the workbook is not open"};
  const std::vector<SheetEntry> noSheets_;
  const std::vector<DefinedName> noNames_;
};

}  // namespace

std::optional<std::string> openDocumentMediaType(const package::ZipArchive& zip) { return packageMediaType(zip); }

bool isFlatOpenDocumentSpreadsheet(std::string_view head) { return isFlatSpreadsheet(head); }

Result<std::unique_ptr<FormatBackend>> openOds(const std::filesystem::path& path, package::ZipArchive zip,
                                               std::string_view mediaType, std::optional<FileIdentity> identity) {
  if (mediaType != kSpreadsheetMimeType && mediaType != std::string(kSpreadsheetMimeType) + "-template")
    return makeError(ErrorCode::Unsupported,
                     "an OpenDocument file that is not a spreadsheet (" + std::string(mediaType) + ")");
  auto open = OpenOds::from(std::move(zip));
  if (!open) return open.error();
  return std::unique_ptr<FormatBackend>(new OdsBackend(path, std::move(*open), identity));
}

}  // namespace tablinor::spreadsheet
