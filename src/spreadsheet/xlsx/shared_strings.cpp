#include "spreadsheet/xlsx/shared_strings.h"

#include "spreadsheet/cell_text_limit.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/xlsx/cell_text.h"
#include "spreadsheet/xlsx/package.h"

namespace tablinor::spreadsheet::xlsx {

struct SharedStrings::Reader final : package::XmlHandler {
  Reader(SharedStrings& owner, package::ZipEntryStream entry)
      : owner(owner), entry(std::move(entry)), parser(*this, owner.part_) {}

  void startElement(const package::XmlName& name, const char**) override {
    ++depth;
    if (!isMainNamespace(name.ns)) return;
    if (depth == 2 && name.local == "si") {
      inItem = true;
      rich = false;
      current.clear();
    } else if (inItem && depth == 3 && name.local == "r") {
      rich = true;
    } else if (inItem && name.local == "rPh") {
      ++phonetic;
    } else if (inItem && name.local == "t" && phonetic == 0) {
      inText = true;
    }
  }

  void endElement(const package::XmlName& name) override {
    --depth;
    if (!isMainNamespace(name.ns)) return;
    if (name.local == "t") {
      inText = false;
    } else if (name.local == "rPh" && phonetic > 0) {
      --phonetic;
    } else if (depth == 1 && name.local == "si" && inItem) {
      inItem = false;
      if (hasEscape(current)) owner.text_ += decodeEscapes(current);
      else owner.text_ += current;
      owner.offsets_.push_back(static_cast<std::uint32_t>(owner.text_.size()));
      owner.rich_.push_back(rich);
      if (owner.offsets_.size() - 1 > wanted) parser.suspend();
    }
  }

  void characters(std::string_view text) override {
    if (!inText) return;
    if (current.size() + text.size() > kMaxCellTextBytes) return parser.fail(cellTextTooLong());
    current.append(text);
  }

  SharedStrings& owner;
  package::ZipEntryStream entry;
  package::XmlParser parser;
  std::size_t wanted = 0;
  int depth = 0;
  int phonetic = 0;
  bool inItem = false;
  bool inText = false;
  bool rich = false;
  bool started = false;
  std::string current;
};

SharedStrings::SharedStrings(const package::ZipArchive& zip, std::string part) : zip_(zip), part_(std::move(part)) {
  finished_ = part_.empty();
}

SharedStrings::~SharedStrings() = default;

Result<void> SharedStrings::load(std::size_t index) {
  if (index + 1 < offsets_.size()) return {};
  if (failure_) return *failure_;
  if (finished_) return {};
  if (!reader_) {
    const auto entryIndex = zip_.locate(part_);
    if (!entryIndex) {
      finished_ = true;
      return {};
    }
    auto entry = package::ZipEntryStream::open(zip_, *entryIndex, package::kMaxSharedStringsBytes);
    if (!entry) return *(failure_ = entry.error());
    reader_ = std::make_unique<Reader>(*this, std::move(*entry));
  }
  reader_->wanted = index;
  auto status = reader_->started ? reader_->parser.resume(reader_->entry) : reader_->parser.parseEntry(reader_->entry);
  reader_->started = true;
  if (!status) {
    failure_ = status.error();
    reader_.reset();
    return *failure_;
  }
  if (*status != package::XmlParser::Status::Suspended) {
    finished_ = true;
    reader_.reset();
  }
  return {};
}

std::optional<std::string_view> SharedStrings::at(std::size_t index) const {
  if (index + 1 >= offsets_.size()) return std::nullopt;
  return std::string_view(text_).substr(offsets_[index], offsets_[index + 1] - offsets_[index]);
}

}  // namespace tablinor::spreadsheet::xlsx
