#include "spreadsheet/xlsx/styles.h"

#include <charconv>
#include <map>
#include <string>

#include "spreadsheet/number_format.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/xlsx/package.h"

namespace tablinor::spreadsheet::xlsx {
namespace {

int parseId(const char* value) {
  if (!value) return 0;
  int n = 0;
  std::string_view s(value);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() ? n : -1;
}

class StylesHandler final : public package::XmlHandler {
 public:
  void startElement(const package::XmlName& name, const char** attributes) override {
    if (!isMainNamespace(name.ns)) return;
    if (name.local == "numFmt") {
      const char* code = package::findAttribute(attributes, {}, "formatCode");
      if (code) customCodes[parseId(package::findAttribute(attributes, {}, "numFmtId"))] = code;
    } else if (name.local == "cellXfs") {
      inCellXfs_ = true;
    } else if (name.local == "xf" && inCellXfs_) {
      formatIds.push_back(parseId(package::findAttribute(attributes, {}, "numFmtId")));
    }
  }
  void endElement(const package::XmlName& name) override {
    // numFmts come before cellXfs; what follows (colours, differential formats) is not needed.
    if (name.local == "cellXfs" && isMainNamespace(name.ns)) parser().stop();
  }

  std::map<int, std::string> customCodes;
  std::vector<int> formatIds;

 private:
  bool inCellXfs_ = false;
};

}  // namespace

Result<DateStyles> DateStyles::read(const package::ZipArchive& zip, std::string_view part) {
  DateStyles styles;
  const auto index = part.empty() ? std::nullopt : zip.locate(part);
  if (!index) return styles;
  auto entry = package::ZipEntryStream::open(zip, *index, package::kMaxSmallPartBytes);
  if (!entry) return entry.error();
  StylesHandler handler;
  package::XmlParser parser(handler, std::string(part));
  if (auto parsed = parser.parseEntry(*entry); !parsed) return parsed.error();
  styles.dates_.reserve(handler.formatIds.size());
  for (int id : handler.formatIds) {
    const auto custom = handler.customCodes.find(id);
    const std::string_view code =
        custom != handler.customCodes.end() ? std::string_view(custom->second) : std::string_view();
    styles.dates_.push_back(isDateFormat(id, custom != handler.customCodes.end() ? &code : nullptr));
  }
  return styles;
}

}  // namespace tablinor::spreadsheet::xlsx
