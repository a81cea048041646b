#include "spreadsheet/ods/cell_styles.h"

#include <algorithm>

#include "spreadsheet/ods/ods_names.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"

namespace tablinor::spreadsheet::ods {

namespace {

constexpr std::string_view kStyleNs = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr std::string_view kNumberNs = "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";
// A chain of parent styles longer than this is taken for a loop.
constexpr int kMaxParents = 16;

}  // namespace

class StyleScanner final : public package::XmlHandler {
 public:
  StyleScanner(BooleanStyles& styles, std::string part) : styles_(styles), parser_(*this, std::move(part)) {}
  package::XmlParser& xml() { return parser_; }

  void startElement(const package::XmlName& name, const char** attributes) override {
    // content.xml: the styles come before the body, which holds none.
    if (name.ns == kOfficeNs && name.local == "body") return parser_.stop();
    const char* styleName = package::findAttribute(attributes, kStyleNs, "name");
    if (!styleName) return;
    if (name.ns == kNumberNs && name.local == "boolean-style") {
      styles_.booleanDataStyles_.insert(styleName);
    } else if (name.ns == kStyleNs && name.local == "style") {
      const char* family = package::findAttribute(attributes, kStyleNs, "family");
      if (!family || std::string_view(family) != "table-cell") return;
      const char* parent = package::findAttribute(attributes, kStyleNs, "parent-style-name");
      const char* data = package::findAttribute(attributes, kStyleNs, "data-style-name");
      styles_.cellStyles_.emplace(styleName, BooleanStyles::CellStyle{parent ? parent : "", data ? data : ""});
    }
  }
  void endElement(const package::XmlName&) override {}

 private:
  BooleanStyles& styles_;
  package::XmlParser parser_;
};

namespace {

// The styles of one part, through the fast scanner (package/xml_scanner.h), or through expat
// from the part's start when the scanner hands it back: the styles found before that are found
// again, alike, and kept once.
Result<void> readStylesOf(const package::ZipArchive& zip, zip_uint64_t index, std::uint64_t maxBytes,
                          BooleanStyles& styles, const std::string& part) {
  auto entry = package::ZipEntryStream::open(zip, index, maxBytes);
  if (!entry) return entry.error();
  StyleScanner fast(styles, part);
  constexpr std::uint64_t kChunk = 256 * 1024;
  package::FastXmlScanner scanner(
      fast, fast.xml(), static_cast<std::size_t>(std::min(kChunk, std::max<std::uint64_t>(entry->remaining(), 1))));
  auto outcome = scanner.scan([&entry](char* buffer, std::size_t capacity) { return entry->read(buffer, capacity); });
  if (!outcome) return outcome.error();
  if (*outcome != package::FastXmlScanner::Outcome::HandedBack) return {};
  auto again = package::ZipEntryStream::open(zip, index, maxBytes);
  if (!again) return again.error();
  StyleScanner full(styles, part);
  if (auto parsed = full.xml().parseEntry(*again); !parsed) return parsed.error();
  return {};
}

}  // namespace

Result<BooleanStyles> BooleanStyles::read(const package::ZipArchive& zip, const ContentPart& content) {
  BooleanStyles styles;
  if (auto read = readStylesOf(zip, content.index, package::kMaxSheetBytes, styles, "content.xml"); !read)
    return read.error();
  if (const auto part = zip.locate("styles.xml"))
    if (auto read = readStylesOf(zip, *part, package::kMaxSmallPartBytes, styles, "styles.xml"); !read)
      return read.error();
  return styles;
}

bool BooleanStyles::showsBoolean(std::string_view cellStyle) const {
  std::string_view name = cellStyle;
  for (int depth = 0; depth < kMaxParents && !name.empty(); ++depth) {
    const auto style = cellStyles_.find(name);
    if (style == cellStyles_.end()) return false;
    // The nearest data style decides, as a child's overrides its parent's.
    if (!style->second.dataStyle.empty()) return booleanDataStyles_.count(style->second.dataStyle) > 0;
    name = style->second.parent;
  }
  return false;
}

}  // namespace tablinor::spreadsheet::ods
