#include "spreadsheet/xlsx/package.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"

namespace tablinor::spreadsheet::xlsx {
namespace {

constexpr std::string_view kMainTransitional = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kMainStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kRelTransitional = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kRelStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '\\' ? '/' : s[i];
    }
  }
  return out;
}

bool isTrue(const char* value) {
  return value && (std::string_view(value) == "1" || std::string_view(value) == "true");
}

std::optional<long> parseIndex(const char* value) {
  if (!value) return std::nullopt;
  long n = 0;
  std::string_view s(value);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n < 0) return std::nullopt;
  return n;
}

class RelationshipsHandler final : public package::XmlHandler {
 public:
  RelationshipsHandler(std::string_view source, std::vector<Relationship>& out) : source_(source), out_(out) {}
  void startElement(const package::XmlName& name, const char** attributes) override {
    if (name.local != "Relationship") return;
    const char* id = package::findAttribute(attributes, {}, "Id");
    const char* type = package::findAttribute(attributes, {}, "Type");
    const char* target = package::findAttribute(attributes, {}, "Target");
    const char* mode = package::findAttribute(attributes, {}, "TargetMode");
    if (!id || !type || !target) return;
    std::string_view t(type);
    Relationship rel;
    rel.id = id;
    rel.type = std::string(t.substr(t.rfind('/') + 1));
    if (!(mode && std::string_view(mode) == "External")) rel.target = resolveTarget(source_, target);
    out_.push_back(std::move(rel));
  }
  void endElement(const package::XmlName&) override {}

 private:
  std::string_view source_;
  std::vector<Relationship>& out_;
};

SheetKind kindOf(std::string_view relationshipType) {
  if (relationshipType == "worksheet") return SheetKind::Worksheet;
  if (relationshipType == "chartsheet") return SheetKind::Chart;
  if (relationshipType == "dialogsheet") return SheetKind::Dialog;
  if (relationshipType == "xlMacrosheet" || relationshipType == "xlIntlMacrosheet") return SheetKind::Macro;
  return SheetKind::Other;
}

class WorkbookHandler final : public package::XmlHandler {
 public:
  explicit WorkbookHandler(WorkbookPackage& out) : out_(out) {}

  void startElement(const package::XmlName& name, const char** attributes) override {
    ++depth_;
    if (depth_ == 1) {
      rootIsWorkbook_ = isMainNamespace(name.ns) && name.local == "workbook";
      return;
    }
    if (!rootIsWorkbook_ || !isMainNamespace(name.ns)) return;
    if (name.local == "workbookPr") {
      out_.date1904 = isTrue(package::findAttribute(attributes, {}, "date1904"));
    } else if (name.local == "workbookView" && !sawView_) {
      sawView_ = true;
      if (auto tab = parseIndex(package::findAttribute(attributes, {}, "activeTab"))) activeTab_ = *tab;
    } else if (name.local == "sheet") {
      SheetPart sheet;
      if (const char* n = package::findAttribute(attributes, {}, "name")) sheet.entry.name = n;
      for (const char** a = attributes; *a; a += 2) {
        const package::XmlName attr = package::splitName(*a);
        if (attr.local == "id" && isRelationshipNamespace(attr.ns)) sheet.relationshipId = a[1];
      }
      out_.sheets.push_back(std::move(sheet));
    } else if (name.local == "definedName") {
      inName_ = true;
      current_ = DefinedName{};
      if (const char* n = package::findAttribute(attributes, {}, "name")) current_.name = n;
      if (auto local = parseIndex(package::findAttribute(attributes, {}, "localSheetId")))
        current_.localSheet = static_cast<int>(std::min<long>(*local, INT_MAX));
    }
  }

  void endElement(const package::XmlName& name) override {
    --depth_;
    if (inName_ && name.local == "definedName") {
      inName_ = false;
      out_.definedNames.push_back(std::move(current_));
    }
  }

  void characters(std::string_view text) override {
    if (inName_) current_.formula.append(text);
  }

  bool rootIsWorkbook() const { return rootIsWorkbook_; }
  long activeTab() const { return activeTab_; }

 private:
  WorkbookPackage& out_;
  int depth_ = 0;
  bool rootIsWorkbook_ = false;
  bool sawView_ = false;
  long activeTab_ = 0;
  bool inName_ = false;
  DefinedName current_;
};

Result<std::string> readSmallPart(const package::ZipArchive& zip, zip_uint64_t index) {
  return zip.readAll(index, package::kMaxSmallPartBytes);
}

const Error kNotASpreadsheet{ErrorCode::Unsupported, "not a spreadsheet: the zip holds no workbook"};

}  // namespace

bool isMainNamespace(std::string_view ns) { return ns == kMainTransitional || ns == kMainStrict || ns.empty(); }

bool isRelationshipNamespace(std::string_view ns) { return ns == kRelTransitional || ns == kRelStrict; }

std::string relationshipsPartOf(std::string_view partName) {
  const size_t slash = partName.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : partName.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

std::string resolveTarget(std::string_view sourcePart, std::string_view target) {
  const std::string decoded = percentDecoded(target);
  std::vector<std::string> segments;
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  } else {
    const size_t slash = sourcePart.rfind('/');
    if (slash != std::string_view::npos) {
      std::string_view folder = sourcePart.substr(0, slash);
      while (!folder.empty()) {
        const size_t cut = folder.find('/');
        segments.emplace_back(folder.substr(0, cut));
        folder = cut == std::string_view::npos ? std::string_view{} : folder.substr(cut + 1);
      }
    }
  }
  while (!rest.empty()) {
    const size_t cut = rest.find('/');
    const std::string_view segment = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return {};
      segments.pop_back();
    } else {
      segments.emplace_back(segment);
    }
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

Result<std::vector<Relationship>> readRelationships(const package::ZipArchive& zip, std::string_view sourcePart) {
  std::vector<Relationship> rels;
  const std::string relsPart = relationshipsPartOf(sourcePart);
  const auto index = zip.locate(relsPart);
  if (!index) return rels;
  auto bytes = readSmallPart(zip, *index);
  if (!bytes) return bytes.error();
  std::optional<RelationshipsHandler> handler;
  auto parsed = package::parseDocument(*bytes, relsPart, [&]() -> package::XmlHandler& {
    rels.clear();
    return handler.emplace(sourcePart, rels);
  });
  if (!parsed) return parsed.error();
  return rels;
}

Result<WorkbookPackage> readPackage(const package::ZipArchive& zip) {
  auto root = readRelationships(zip, "");
  if (!root) return root.error();
  WorkbookPackage package;
  for (const auto& rel : *root)
    if (rel.type == "officeDocument" && !rel.target.empty()) {
      package.workbookPart = rel.target;
      break;
    }
  if (package.workbookPart.empty()) return kNotASpreadsheet;
  const auto workbookIndex = zip.locate(package.workbookPart);
  if (!workbookIndex) return kNotASpreadsheet;
  if (package.workbookPart.ends_with(".bin"))
    return makeError(ErrorCode::Unsupported, "binary workbooks (xlsb) are not supported");

  auto bytes = readSmallPart(zip, *workbookIndex);
  if (!bytes) return bytes.error();
  std::optional<WorkbookHandler> handler;
  auto parsed = package::parseDocument(*bytes, package.workbookPart, [&]() -> package::XmlHandler& {
    package.sheets.clear();
    package.definedNames.clear();
    package.date1904 = false;
    return handler.emplace(package);
  });
  if (!parsed) return parsed.error();
  if (!handler->rootIsWorkbook()) return kNotASpreadsheet;

  auto rels = readRelationships(zip, package.workbookPart);
  if (!rels) return rels.error();
  for (auto& sheet : package.sheets) {
    sheet.entry.kind = SheetKind::Other;
    for (const auto& rel : *rels)
      if (rel.id == sheet.relationshipId) {
        sheet.entry.kind = kindOf(rel.type);
        sheet.part = rel.target;
        break;
      }
  }
  for (const auto& rel : *rels) {
    if (rel.type == "sharedStrings" && package.sharedStringsPart.empty()) package.sharedStringsPart = rel.target;
    if (rel.type == "styles" && package.stylesPart.empty()) package.stylesPart = rel.target;
    if (rel.type == "calcChain" && package.calcChainPart.empty()) package.calcChainPart = rel.target;
  }
  const long tab = handler->activeTab();
  package.activeSheet = tab >= 0 && static_cast<size_t>(tab) < package.sheets.size() ? static_cast<size_t>(tab) : 0;
  // A name scoped to a sheet that does not exist cannot be resolved: drop it.
  std::erase_if(package.definedNames,
                [&](const DefinedName& n) { return n.localSheet >= static_cast<int>(package.sheets.size()); });
  return package;
}

}  // namespace tablinor::spreadsheet::xlsx
