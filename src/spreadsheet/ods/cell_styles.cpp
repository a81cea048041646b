#include "spreadsheet/ods/cell_styles.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "spreadsheet/ods/ods_names.h"
#include "spreadsheet/package/start_tag.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"

namespace tablinor::spreadsheet::ods {

namespace {

constexpr std::string_view kStyleNs = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr std::string_view kNumberNs = "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";
// A chain of parent styles longer than this is taken for a loop.
constexpr int kMaxParents = 16;

using Tables = BooleanStyles::Tables;

// What the first definitions of a chain of styles say of `name`: whether its numbers show as
// booleans; nullopt when a definition not read yet decides it, that name in `awaited`.
std::optional<bool> resolve(const Tables& tables, std::string_view name, std::string* awaited) {
  for (int depth = 0; depth < kMaxParents && !name.empty(); ++depth) {
    const auto style = tables.cellStyles.find(name);
    if (style == tables.cellStyles.end()) {
      if (awaited) *awaited = std::string(name);
      return std::nullopt;
    }
    // The nearest data style decides, as a child's overrides its parent's: a boolean-style of
    // its name in either part, as LibreOffice reads it; that there is none only the whole of
    // both parts tells.
    const std::string& data = style->second.dataStyle;
    if (!data.empty()) {
      if (tables.booleanDataStyles.count(data) > 0) return true;
      if (awaited) *awaited = data;
      return std::nullopt;
    }
    name = style->second.parent;
  }
  return false;
}

// Records the styles as a part gives them and tells when the wanted ones are decided.
class Collector {
 public:
  // `wanted` empty: every style, never satisfied before the end.
  Collector(Tables& tables, std::span<const std::string> wanted) : tables_(tables), wanted_(wanted) { check(); }
  bool satisfied() const { return !wanted_.empty() && awaited_.empty(); }

  // Each returns satisfied().
  bool cellStyle(std::string_view name, std::string_view parent, std::string_view data) {
    if (tables_.cellStyles.emplace(std::string(name), BooleanStyles::CellStyle{std::string(parent), std::string(data)})
            .second)
      changed(name);
    return satisfied();
  }
  bool booleanDataStyle(std::string_view name) {
    if (tables_.booleanDataStyles.emplace(name).second) changed(name);
    return satisfied();
  }

 private:
  void changed(std::string_view name) {
    if (std::find(awaited_.begin(), awaited_.end(), name) != awaited_.end()) check();
  }
  void check() {
    awaited_.clear();
    for (const auto& style : wanted_) {
      std::string awaited;
      if (!resolve(tables_, style, &awaited)) awaited_.push_back(std::move(awaited));
    }
  }

  Tables& tables_;
  std::span<const std::string> wanted_;
  std::vector<std::string> awaited_;  // the names whose first definitions would decide the wanted
};

// A part's styles read by the XML parser (through the fast scanner, or expat).
class StyleScanner final : public package::XmlHandler {
 public:
  StyleScanner(Collector& collector, std::string part) : collector_(collector), parser_(*this, std::move(part)) {}
  package::XmlParser& xml() { return parser_; }

  void startElement(const package::XmlName& name, const char** attributes) override {
    // content.xml: the styles come before the body, which holds none.
    if (name.ns == kOfficeNs && name.local == "body") return parser_.stop();
    const bool cellStyle = name.ns == kStyleNs && name.local == "style";
    if (!cellStyle && !(name.ns == kNumberNs && name.local == "boolean-style")) return;
    const char* styleName = package::findAttribute(attributes, kStyleNs, "name");
    if (!styleName) return;
    bool satisfied = false;
    if (cellStyle) {
      const char* family = package::findAttribute(attributes, kStyleNs, "family");
      if (!family || std::string_view(family) != "table-cell") return;
      const char* parent = package::findAttribute(attributes, kStyleNs, "parent-style-name");
      const char* data = package::findAttribute(attributes, kStyleNs, "data-style-name");
      satisfied = collector_.cellStyle(styleName, parent ? parent : "", data ? data : "");
    } else {
      satisfied = collector_.booleanDataStyle(styleName);
    }
    if (satisfied) parser_.stop();
  }
  void endElement(const package::XmlName&) override {}

 private:
  Collector& collector_;
  package::XmlParser parser_;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameEnd(char c) { return isSpace(c) || c == '>' || c == '/'; }

enum class Skim { Read, Unsure };

// The styles of a part in memory read from its tags alone, for the shape LibreOffice and every
// other writer give the style parts: UTF-8, every namespace bound at the root and none of the
// three read here the default, the values read free of references and of white space other
// than spaces. Unsure, having recorded only what the XML parser records as well, for anything
// else, and for a part that does not end with its root's end tag: the parser then reads it.
// Tags are found by their '<' (never inside a value of a well-formed part), comments, CDATA
// sections and processing instructions skipped whole.
class StyleSkim {
 public:
  StyleSkim(std::string_view part, Collector& collector) : part_(part), collector_(collector) {}

  Skim read() {
    std::size_t at = 0;
    if (part_.starts_with("\xEF\xBB\xBF")) at = 3;
    // Before the root: the XML declaration, white space, comments, processing instructions.
    for (;;) {
      while (at < part_.size() && isSpace(part_[at])) ++at;
      const std::string_view rest = part_.substr(at);
      if (rest.starts_with("<?xml") && rest.size() > 5 && isSpace(rest[5])) {
        const std::size_t end = rest.find("?>");
        if (end == std::string_view::npos) return Skim::Unsure;
        std::string declaration(rest.substr(0, end));
        std::transform(declaration.begin(), declaration.end(), declaration.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t encoding = declaration.find("encoding");
        if (encoding != std::string::npos && declaration.find("utf-8", encoding) == std::string::npos)
          return Skim::Unsure;
        at += end + 2;
      } else if (rest.starts_with("<!--") || rest.starts_with("<?")) {
        const std::size_t end = skipMarkup(at);
        if (end == 0) return Skim::Unsure;
        at = end;
      } else if (rest.starts_with("<") && !rest.starts_with("<!")) {
        break;
      } else {
        return Skim::Unsure;  // a DOCTYPE, other bytes, another encoding, nothing
      }
    }
    const std::size_t rootEnd = tagEnd(at);
    if (rootEnd == 0) return Skim::Unsure;
    const auto root = package::StartTag::parse(part_.substr(at, rootEnd - at));
    if (!root) return Skim::Unsure;
    for (const auto& a : root->attributes()) {
      if (a.name == "xmlns") {
        if (a.value == kOfficeNs || a.value == kStyleNs || a.value == kNumberNs) return Skim::Unsure;
      } else if (a.name.starts_with("xmlns:")) {
        const std::string_view prefix = a.name.substr(6);
        if (a.value == kOfficeNs) office_.push_back(prefix);
        if (a.value == kStyleNs) style_.push_back(prefix);
        if (a.value == kNumberNs) number_.push_back(prefix);
      }
    }
    if (root->selfClosing()) return Skim::Read;
    rootName_ = root->name();
    unchecked_ = rootEnd;
    return tags(rootEnd);
  }

 private:
  Skim tags(std::size_t at) {
    for (;;) {
      const auto* lt = static_cast<const char*>(std::memchr(part_.data() + at, '<', part_.size() - at));
      if (!lt) return endsWithRoot(at) ? Skim::Read : Skim::Unsure;
      at = static_cast<std::size_t>(lt - part_.data());
      const char next = at + 1 < part_.size() ? part_[at + 1] : '\0';
      if (next == '!' || next == '?') {
        at = skipMarkup(at);
        if (at == 0) return Skim::Unsure;
        continue;
      }
      if (next == '/') {
        if (endsWithRoot(at)) return Skim::Read;
        at += 2;
        continue;
      }
      std::size_t nameEnd = at + 1;
      while (nameEnd < part_.size() && !isNameEnd(part_[nameEnd])) ++nameEnd;
      const std::string_view name = part_.substr(at + 1, nameEnd - at - 1);
      const std::size_t colon = name.find(':');
      if (colon == std::string_view::npos) {
        ++at;
        continue;
      }
      const std::string_view prefix = name.substr(0, colon), local = name.substr(colon + 1);
      if (local == "body" && bound(office_, prefix)) return Skim::Read;  // content.xml: no styles after it
      const bool cellStyle = local == "style" && bound(style_, prefix);
      if (!cellStyle && !(local == "boolean-style" && bound(number_, prefix))) {
        ++at;
        continue;
      }
      const std::size_t end = tagEnd(at);
      if (end == 0) return Skim::Unsure;
      const auto tag = package::StartTag::parse(part_.substr(at, end - at));
      if (!tag) return Skim::Unsure;
      std::string_view values[4];  // name, family, parent-style-name, data-style-name
      bool present[4] = {};
      static constexpr std::string_view kRead[4] = {"name", "family", "parent-style-name", "data-style-name"};
      for (const auto& a : tag->attributes()) {
        const std::size_t c = a.name.find(':');
        if (c == std::string_view::npos || !bound(style_, a.name.substr(0, c))) continue;
        for (int k = 0; k < 4; ++k)
          if (!present[k] && a.name.substr(c + 1) == kRead[k]) {
            // References and line ends the XML parser would turn into other bytes.
            if (a.value.find_first_of("&\t\n\r") != std::string_view::npos) return Skim::Unsure;
            values[k] = a.value;
            present[k] = true;
          }
      }
      // A binding below the root, in the bytes up to here, could give a prefix another meaning.
      if (part_.substr(unchecked_, end - unchecked_).find("xmlns") != std::string_view::npos) return Skim::Unsure;
      unchecked_ = end;
      at = end;
      if (!present[0]) continue;
      if (cellStyle) {
        if (!present[1] || values[1] != "table-cell") continue;
        if (collector_.cellStyle(values[0], values[2], values[3])) return Skim::Read;
      } else if (collector_.booleanDataStyle(values[0])) {
        return Skim::Read;
      }
    }
  }

  static bool bound(const std::vector<std::string_view>& prefixes, std::string_view prefix) {
    return std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end();
  }

  // Whether the root's end tag stands at `at` with only white space after it (at the end of the
  // bytes: whether what is left is white space after that end tag).
  bool endsWithRoot(std::size_t at) const {
    const std::string_view rest = part_.substr(at);
    if (!rest.starts_with("</") || rest.substr(2, rootName_.size()) != rootName_) return false;
    std::size_t i = 2 + rootName_.size();
    while (i < rest.size() && isSpace(rest[i])) ++i;
    if (i >= rest.size() || rest[i] != '>') return false;
    for (++i; i < rest.size(); ++i)
      if (!isSpace(rest[i])) return false;
    return true;
  }

  // The offset after the '>' of the tag at `at`, quotes respected; 0 when there is none.
  std::size_t tagEnd(std::size_t at) const {
    char quote = 0;
    for (std::size_t i = at + 1; i < part_.size(); ++i) {
      const char c = part_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i + 1;
      }
    }
    return 0;
  }

  // The offset after the comment, CDATA section or processing instruction at `at`; 0 when it
  // is none of them or does not end.
  std::size_t skipMarkup(std::size_t at) const {
    const std::string_view rest = part_.substr(at);
    std::string_view close;
    if (rest.starts_with("<!--")) close = "-->";
    else if (rest.starts_with("<![CDATA[")) close = "]]>";
    else if (rest.starts_with("<?")) close = "?>";
    else return 0;
    const std::size_t end = part_.find(close, at + 2);
    return end == std::string_view::npos ? 0 : end + close.size();
  }

  std::string_view part_;
  Collector& collector_;
  std::vector<std::string_view> office_, style_, number_;  // the prefixes bound to each namespace
  std::string_view rootName_;
  std::size_t unchecked_ = 0;  // where the bytes not yet looked through for bindings start
};

// A part in memory: its tags, or the XML parser when they do not do.
Result<void> readHeld(std::string_view part, const std::string& name, Collector& collector) {
  if (StyleSkim(part, collector).read() == Skim::Read) return {};
  std::optional<StyleScanner> scanner;
  auto parsed = package::parseDocument(part, name, [&]() -> package::XmlHandler& {
    // A second attempt reads from the start: what the first recorded comes again, alike, and
    // the first of each name is kept.
    return scanner.emplace(collector, name);
  });
  if (!parsed) return parsed.error();
  return {};
}

// content.xml when it is not kept: through the fast scanner, or through expat from the part's
// start when the scanner hands it back.
Result<void> readStreamed(const package::ZipArchive& zip, const ContentPart& content, Collector& collector) {
  auto stream = ContentStream::open(zip, content);
  if (!stream) return stream.error();
  StyleScanner fast(collector, "content.xml");
  constexpr std::uint64_t kChunk = 256 * 1024;
  package::FastXmlScanner scanner(fast, fast.xml(), static_cast<std::size_t>(std::min(kChunk, stream->remaining())));
  auto outcome = scanner.scan([&stream](char* buffer, std::size_t capacity) { return stream->read(buffer, capacity); });
  if (!outcome) return outcome.error();
  if (*outcome != package::FastXmlScanner::Outcome::HandedBack) return {};
  auto entry = package::ZipEntryStream::open(zip, content.index, package::kMaxSheetBytes);
  if (!entry) return entry.error();
  StyleScanner full(collector, "content.xml");
  if (auto parsed = full.xml().parseEntry(*entry); !parsed) return parsed.error();
  return {};
}

}  // namespace

Result<void> BooleanStyles::read(std::span<const std::string> wanted) {
  Collector collector(tables_, wanted);
  if (collector.satisfied()) return {};
  // A part that cannot be read leaves nothing of it known: every later question fails alike.
  auto failed = [this](const Error& error) {
    tables_ = {};
    return error;
  };
  if (auto read = content_.bytes ? readHeld(*content_.bytes, "content.xml", collector)
                                 : readStreamed(zip_, content_, collector);
      !read)
    return failed(read.error());
  if (collector.satisfied()) return {};
  if (!stylesPart_) {
    std::string bytes;
    if (const auto part = zip_.locate("styles.xml")) {
      auto read = zip_.readAll(*part, package::kMaxSmallPartBytes);
      if (!read) return failed(read.error());
      bytes = std::move(*read);
    }
    stylesPart_ = std::move(bytes);
  }
  if (!stylesPart_->empty())
    if (auto read = readHeld(*stylesPart_, "styles.xml", collector); !read) return failed(read.error());
  if (!collector.satisfied()) complete_ = true;
  return {};
}

std::optional<bool> BooleanStyles::decided(std::string_view cellStyle) const {
  const auto known = resolve(tables_, cellStyle, nullptr);
  if (known || !complete_) return known;
  return false;  // no definition of it, or no boolean-style of its data style's name
}

Result<void> BooleanStyles::learn(std::span<const std::string> cellStyles) {
  std::vector<std::string> open;
  for (const auto& style : cellStyles)
    if (!decided(style) && std::find(open.begin(), open.end(), style) == open.end()) open.push_back(style);
  if (open.empty()) return {};
  return read(open);
}

Result<void> BooleanStyles::learnAll() {
  if (complete_) return {};
  return read({});
}

Result<bool> BooleanStyles::showsBoolean(std::string_view cellStyle) {
  if (const auto known = decided(cellStyle)) return *known;
  const std::string style(cellStyle);
  if (auto read = learn(std::span<const std::string>(&style, 1)); !read) return read.error();
  return decided(cellStyle).value_or(false);
}

}  // namespace tablinor::spreadsheet::ods
