#include "spreadsheet/xlsx/part_edit.h"

#include "spreadsheet/package/start_tag.h"
#include "spreadsheet/package/xml_scanner.h"

#include <optional>
#include <utility>
#include <vector>

namespace tablinor::spreadsheet::xlsx {
namespace {

class Remover final : public package::XmlHandler {
 public:
  explicit Remover(const std::function<bool(const package::XmlName&, const char**)>& remove) : remove_(remove) {}

  void startElement(const package::XmlName& name, const char** attributes) override {
    ++depth_;
    const std::int64_t at = parser().byteIndex();
    lastEnd_ = at + parser().byteCount();
    if (removingDepth_ == 0 && remove_(name, attributes)) {
      removingDepth_ = depth_;
      start_ = at;
    }
  }

  void endElement(const package::XmlName&) override {
    const int count = parser().byteCount();
    const std::int64_t end = count > 0 ? parser().byteIndex() + count : lastEnd_;
    lastEnd_ = end;
    if (removingDepth_ == depth_) {
      spans.emplace_back(start_, end);
      removingDepth_ = 0;
    }
    --depth_;
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> spans;

 private:
  const std::function<bool(const package::XmlName&, const char**)>& remove_;
  int depth_ = 0;
  int removingDepth_ = 0;
  std::int64_t start_ = 0;
  std::int64_t lastEnd_ = 0;
};

// Finds, among the children of the root, calcPr's start tag or where a new one belongs.
class CalcPrFinder final : public package::XmlHandler {
 public:
  void startElement(const package::XmlName& name, const char**) override {
    ++depth_;
    if (depth_ == 1) {
      rootPrefix = std::string(name.prefix);
      return;
    }
    if (depth_ != 2 || calcPrStart || insertAt) return;
    if (name.local == "calcPr") {
      calcPrStart = parser().byteIndex();
      calcPrLength = parser().byteCount();
    } else if (comesAfterCalcPr(name.local)) {
      insertAt = parser().byteIndex();
    }
  }

  void endElement(const package::XmlName&) override {
    if (depth_ == 1 && !insertAt && !calcPrStart) insertAt = parser().byteIndex();
    --depth_;
  }

  std::string rootPrefix;
  std::optional<std::int64_t> calcPrStart;
  int calcPrLength = 0;
  std::optional<std::int64_t> insertAt;

 private:
  // The children of workbook that its schema orders after calcPr.
  static bool comesAfterCalcPr(std::string_view local) {
    for (std::string_view later : {"oleSize", "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes",
                                   "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"})
      if (local == later) return true;
    return false;
  }

  int depth_ = 0;
};

}  // namespace

Result<std::string> withFullCalcOnLoad(std::string_view xml, const std::string& partName) {
  std::optional<CalcPrFinder> found;
  auto parsed = package::parseDocument(xml, partName, [&]() -> package::XmlHandler& { return found.emplace(); });
  if (!parsed) return parsed.error();
  const CalcPrFinder& finder = *found;
  std::string out;
  if (finder.calcPrStart) {
    const auto at = static_cast<size_t>(*finder.calcPrStart);
    const auto length = static_cast<size_t>(finder.calcPrLength);
    const auto tag = package::StartTag::parse(xml.substr(at, length));
    if (!tag) return makeError(ErrorCode::Damaged, partName + ": calcPr cannot be read");
    const auto* current = tag->find("fullCalcOnLoad");
    if (current && (current->value == "1" || current->value == "true")) return std::string(xml);
    const std::string rebuilt = current ? tag->rebuild({}, "fullCalcOnLoad", "1", "", tag->selfClosing())
                                        : tag->rebuild({}, "", "", " fullCalcOnLoad=\"1\"", tag->selfClosing());
    out.append(xml.substr(0, at)).append(rebuilt).append(xml.substr(at + length));
    return out;
  }
  if (!finder.insertAt) return makeError(ErrorCode::Damaged, partName + ": no workbook element");
  const auto at = static_cast<size_t>(*finder.insertAt);
  const std::string prefix = finder.rootPrefix.empty() ? std::string() : finder.rootPrefix + ":";
  out.append(xml.substr(0, at)).append("<" + prefix + "calcPr fullCalcOnLoad=\"1\"/>").append(xml.substr(at));
  return out;
}

Result<std::string> withoutElements(std::string_view xml, const std::string& partName,
                                    const std::function<bool(const package::XmlName&, const char**)>& remove) {
  std::optional<Remover> found;
  auto parsed = package::parseDocument(xml, partName, [&]() -> package::XmlHandler& { return found.emplace(remove); });
  if (!parsed) return parsed.error();
  const Remover& remover = *found;
  std::string out;
  out.reserve(xml.size());
  std::int64_t copied = 0;
  for (const auto& [from, to] : remover.spans) {
    out.append(xml.substr(static_cast<size_t>(copied), static_cast<size_t>(from - copied)));
    copied = to;
  }
  out.append(xml.substr(static_cast<size_t>(copied)));
  return out;
}

}  // namespace tablinor::spreadsheet::xlsx
