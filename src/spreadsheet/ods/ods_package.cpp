#include "spreadsheet/ods/ods_package.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "spreadsheet/ods/content_reader.h"
#include "spreadsheet/ods/ods_names.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"

namespace tablinor::spreadsheet::ods {
namespace {

using package::findAttribute;
using package::XmlName;

constexpr std::string_view kManifestNs = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr std::string_view kConfigNs = "urn:oasis:names:tc:opendocument:xmlns:config:1.0";

constexpr std::string_view kOpenDocumentTypes = "application/vnd.oasis.opendocument.";
constexpr std::uint64_t kMaxMediaTypeBytes = 256;

class ManifestScanner final : public package::XmlHandler {
 public:
  explicit ManifestScanner(std::string part) : parser_(*this, std::move(part)) {}
  package::XmlParser& xml() { return parser_; }
  bool encrypted = false;
  bool listsContent = false;
  std::optional<std::string> rootMediaType;  // of the entry "/", the package itself

  void startElement(const XmlName& name, const char** attributes) override {
    if (name.ns != kManifestNs) return;
    if (name.local == "file-entry") {
      const char* path = findAttribute(attributes, kManifestNs, "full-path");
      inContentEntry_ = path && (std::string_view(path) == "content.xml" || std::string_view(path) == "/content.xml");
      listsContent = listsContent || inContentEntry_;
      const char* type = findAttribute(attributes, kManifestNs, "media-type");
      if (path && type && std::string_view(path) == "/" && !rootMediaType) rootMediaType = type;
    } else if (name.local == "encryption-data") {
      encrypted = true;
    }
  }
  void endElement(const XmlName&) override {}

 private:
  package::XmlParser parser_;
  bool inContentEntry_ = false;
};

// settings.xml: ooo:view-settings / Views / the first view / ActiveTable.
class SettingsScanner final : public package::XmlHandler {
 public:
  explicit SettingsScanner(std::string part) : parser_(*this, std::move(part)) {}
  package::XmlParser& xml() { return parser_; }
  std::optional<std::string> activeTable;

  void startElement(const XmlName& name, const char** attributes) override {
    ++depth_;
    if (name.ns != kConfigNs) return;
    const char* configName = findAttribute(attributes, kConfigNs, "name");
    const std::string_view n = configName ? configName : "";
    if (name.local == "config-item-set" && n == "ooo:view-settings" && viewSettingsDepth_ == 0) {
      viewSettingsDepth_ = depth_;
    } else if (viewSettingsDepth_ > 0 && depth_ == viewSettingsDepth_ + 1 && name.local == "config-item-map-indexed" &&
               n == "Views") {
      viewsDepth_ = depth_;
    } else if (viewsDepth_ > 0 && depth_ == viewsDepth_ + 1 && name.local == "config-item-map-entry" && !seenView_) {
      seenView_ = true;
      viewDepth_ = depth_;
    } else if (viewDepth_ > 0 && depth_ == viewDepth_ + 1 && name.local == "config-item" && n == "ActiveTable") {
      capturing_ = true;
      activeTable.emplace();
    }
  }
  void endElement(const XmlName&) override {
    if (capturing_) {
      capturing_ = false;
      parser_.stop();
    }
    if (depth_ == viewDepth_) viewDepth_ = 0;
    if (depth_ == viewsDepth_) viewsDepth_ = 0;
    // The view settings come first; what follows (printer and program settings) is not needed.
    if (depth_ == viewSettingsDepth_) parser_.stop();
    --depth_;
  }
  void characters(std::string_view text) override {
    if (capturing_) activeTable->append(text);
  }

 private:
  package::XmlParser parser_;
  int depth_ = 0;
  int viewSettingsDepth_ = 0, viewsDepth_ = 0, viewDepth_ = 0;
  bool seenView_ = false;
  bool capturing_ = false;
};

// "$Sheet1.$B$3", "$'My sheet'.$B$3:.$C$4" as "'My sheet'!$B$3:$C$4"; nullopt for anything
// else (other sheets in one range, whole columns, several ranges).
std::optional<std::string> sheetReference(std::string_view address) {
  std::string sheet;
  auto readSheet = [&](std::string_view& s, std::string& out) {
    if (!s.empty() && s.front() == '$') s.remove_prefix(1);
    if (!s.empty() && s.front() == '\'') {
      for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] != '\'') {
          out += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '\'') {
          out += '\'';
          ++i;
        } else {
          s.remove_prefix(i + 1);
          return !s.empty() && s.front() == '.';
        }
      }
      return false;
    }
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) return false;
    out = std::string(s.substr(0, dot));
    s.remove_prefix(dot);
    return true;
  };
  std::string_view s = address;
  if (!readSheet(s, sheet) || sheet.empty()) return std::nullopt;
  s.remove_prefix(1);  // the "."
  const std::size_t colon = s.find(':');
  std::string cells(s.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view second = s.substr(colon + 1);
    if (second.starts_with(".")) {
      second.remove_prefix(1);
    } else {
      std::string other;
      if (!readSheet(second, other) || other != sheet) return std::nullopt;
      second.remove_prefix(1);
    }
    cells += ":" + std::string(second);
  }
  if (cells.find_first_of(" ;.") != std::string::npos) return std::nullopt;
  std::string quoted;
  for (char c : sheet) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return "'" + quoted + "'!" + cells;
}

// A whole part in memory read by a fresh `Scanner` through the fast scanner
// (package/xml_scanner.h), or by another fresh one through expat when the fast scanner hands
// the part back.
template <typename Scanner>
Result<std::unique_ptr<Scanner>> scanPart(std::string_view bytes, const char* part) {
  auto fast = std::make_unique<Scanner>(part);
  package::FastXmlScanner scanner(*fast, fast->xml(), std::max<std::size_t>(bytes.size(), 1));
  std::size_t at = 0;
  auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) -> Result<std::size_t> {
    const std::size_t n = std::min(capacity, bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return n;
  });
  if (!outcome) return outcome.error();
  if (*outcome != package::FastXmlScanner::Outcome::HandedBack) return fast;
  auto full = std::make_unique<Scanner>(part);
  if (auto parsed = full->xml().feed(bytes, true); !parsed) return parsed.error();
  return full;
}

class NamedRangeScanner final : public package::XmlHandler {
 public:
  explicit NamedRangeScanner(std::string part) : parser_(*this, std::move(part)) {}
  package::XmlParser& xml() { return parser_; }
  std::vector<DefinedName> names;

  void startElement(const XmlName& name, const char** attributes) override {
    if (name.ns != kTableNs || name.local != "named-range") return;
    const char* rangeName = findAttribute(attributes, kTableNs, "name");
    const char* address = findAttribute(attributes, kTableNs, "cell-range-address");
    if (!rangeName || !address) return;
    if (auto formula = sheetReference(address)) names.push_back(DefinedName{rangeName, -1, std::move(*formula)});
  }
  void endElement(const XmlName& name) override {
    if (name.ns == kTableNs && name.local == "named-expressions") parser_.stop();
  }

 private:
  package::XmlParser parser_;
};

}  // namespace

std::optional<std::string> packageMediaType(const package::ZipArchive& zip) {
  const auto isOpenDocument = [](std::string_view type) {
    return type.starts_with(kOpenDocumentTypes) && type.size() > kOpenDocumentTypes.size();
  };
  if (const auto entry = zip.locate("mimetype")) {
    if (auto bytes = zip.readAll(*entry, kMaxMediaTypeBytes)) {
      std::string_view type = *bytes;
      while (!type.empty() && (type.back() == '\n' || type.back() == '\r' || type.back() == ' ')) type.remove_suffix(1);
      if (isOpenDocument(type)) return std::string(type);
    }
  }
  if (const auto manifest = zip.locate("META-INF/manifest.xml")) {
    auto bytes = zip.readAll(*manifest, package::kMaxSmallPartBytes);
    if (!bytes) return std::nullopt;
    auto scanner = scanPart<ManifestScanner>(*bytes, "META-INF/manifest.xml");
    if (scanner && (*scanner)->rootMediaType && isOpenDocument(*(*scanner)->rootMediaType))
      return (*scanner)->rootMediaType;
  }
  return std::nullopt;
}

bool isFlatSpreadsheet(std::string_view head) {
  return head.find("<office:document") != std::string_view::npos &&
         head.find(std::string(kSpreadsheetMimeType) + "\"") != std::string_view::npos;
}

Result<OdsPackage> readOdsPackage(const package::ZipArchive& zip) {
  if (const auto manifest = zip.locate("META-INF/manifest.xml")) {
    auto bytes = zip.readAll(*manifest, package::kMaxSmallPartBytes);
    if (!bytes) return bytes.error();
    auto scanner = scanPart<ManifestScanner>(*bytes, "META-INF/manifest.xml");
    if (!scanner) return scanner.error();
    if ((*scanner)->encrypted)
      return makeError(ErrorCode::Encrypted, "the OpenDocument spreadsheet is password-protected (encrypted)");
    if (!(*scanner)->listsContent) return makeError(ErrorCode::Damaged, "the package's manifest lists no content.xml");
  }
  const auto content = zip.locate("content.xml");
  if (!content) return makeError(ErrorCode::Damaged, "the package has no content.xml");
  OdsPackage package;
  auto part = ContentPart::open(zip, *content);
  if (!part) return part.error();
  package.content = std::move(*part);
  auto tables = readTableDirectory(zip, package.content);
  if (!tables) return tables.error();
  package.tables = std::move(*tables);

  // An element of one tag (written <table:named-expressions/>) names nothing.
  const std::string_view named = package.tables.namedExpressions;
  if (!named.empty() && named.find('<', 1) != std::string_view::npos) {
    // Read in the namespaces the tables' ancestors declare; names that cannot be read are none.
    NamedRangeScanner scanner("content.xml");
    auto parsed = scanner.xml().feed(package.tables.prolog, false);
    if (parsed && *parsed == package::XmlParser::Status::Done)
      parsed = scanner.xml().feed(package.tables.namedExpressions, false);
    if (parsed) package.definedNames = std::move(scanner.names);
  }
  if (const auto settings = zip.locate("settings.xml")) {
    // The view settings only choose the sheet shown first: unreadable ones mean the first sheet.
    if (auto bytes = zip.readAll(*settings, package::kMaxSmallPartBytes)) {
      auto scanner = scanPart<SettingsScanner>(*bytes, "settings.xml");
      if (scanner && (*scanner)->activeTable) {
        for (std::size_t i = 0; i < package.tables.names.size(); ++i)
          if (package.tables.names[i] == *(*scanner)->activeTable) {
            package.activeTable = i;
            break;
          }
      }
    }
  }
  return package;
}

}  // namespace tablinor::spreadsheet::ods
