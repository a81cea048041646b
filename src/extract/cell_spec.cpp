#include "extract/cell_spec.h"

namespace tablinor::extract {
namespace {

std::string placeholderResolved(std::string field) { return field == kCommaPlaceholder ? std::string(",") : field; }

}  // namespace

std::vector<std::string> splitAtCommas(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      fields.emplace_back(text.substr(start));
      return fields;
    }
    fields.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

CellSpec parseCellSpec(std::string_view line) {
  std::vector<std::string> fields = splitAtCommas(line);
  CellSpec spec;
  spec.address = fields[0];
  if (fields.size() >= 3) {
    spec.replaces = true;
    spec.findText = placeholderResolved(fields[1]);
    spec.replacement = placeholderResolved(fields[2]);
  }
  spec.writeBack = fields.size() == 4 && fields[3] == kWriteBackKeyword;
  return spec;
}

std::string replaceEvery(std::string_view text, std::string_view find, std::string_view replacement) {
  if (find.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    const size_t hit = text.find(find, start);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(start, hit - start));
    out.append(replacement);
    start = hit + find.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string rewrittenText(const CellSpec& spec, std::string_view text) {
  return spec.replaces ? replaceEvery(text, spec.findText, spec.replacement) : std::string(text);
}

}  // namespace tablinor::extract
