#include "spreadsheet/xlsx/part_edit.h"

#include <utility>
#include <vector>

namespace tablinor::spreadsheet::xlsx {
namespace {

class Remover final : public XmlHandler {
 public:
  explicit Remover(const std::function<bool(const XmlName&, const char**)>& remove) : remove_(remove) {}

  void startElement(const XmlName& name, const char** attributes) override {
    ++depth_;
    const std::int64_t at = parser().byteIndex();
    lastEnd_ = at + parser().byteCount();
    if (removingDepth_ == 0 && remove_(name, attributes)) {
      removingDepth_ = depth_;
      start_ = at;
    }
  }

  void endElement(const XmlName&) override {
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
  const std::function<bool(const XmlName&, const char**)>& remove_;
  int depth_ = 0;
  int removingDepth_ = 0;
  std::int64_t start_ = 0;
  std::int64_t lastEnd_ = 0;
};

}  // namespace

Result<std::string> withoutElements(std::string_view xml, const std::string& partName,
                                    const std::function<bool(const XmlName&, const char**)>& remove) {
  Remover remover(remove);
  XmlParser parser(remover, partName);
  if (auto parsed = parser.feed(xml, true); !parsed) return parsed.error();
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
