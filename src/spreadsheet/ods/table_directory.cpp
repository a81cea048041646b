#include "spreadsheet/ods/table_directory.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

#include "common/utf8.h"
#include "spreadsheet/ods/ods_names.h"
#include "spreadsheet/package/start_tag.h"

namespace tablinor::spreadsheet::ods {
namespace {

// The bytes of content.xml: the kept part whole, or the inflated bytes of its entry from some
// offset on, held only as far as a look needs.
class RawBytes {
 public:
  explicit RawBytes(std::string_view whole) : view_(whole), atEnd_(true) {}
  explicit RawBytes(package::ZipEntryStream& entry) : entry_(&entry) {}

  // The bytes [at, at + n), fewer at the end of the part.
  Result<std::string_view> look(std::uint64_t at, std::size_t n) {
    if (at < base_) return makeError(ErrorCode::Damaged, "content.xml: internal position error");
    if (entry_ && !atEnd_ && held_.size() < at - base_ + n) {
      if (at - base_ > held_.size() / 2 && at - base_ > 1 << 20) {
        held_.erase(0, static_cast<std::size_t>(at - base_));
        base_ = at;
      }
      while (!atEnd_ && held_.size() < at - base_ + n) {
        char chunk[64 * 1024];
        auto got = entry_->read(chunk, sizeof chunk);
        if (!got) return got.error();
        atEnd_ = *got == 0;
        held_.append(chunk, *got);
      }
      view_ = held_;
    }
    const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(at - base_), view_.size());
    return view_.substr(from, n);
  }

  // The offset of the next `c` at or after `at`; nullopt at the end.
  Result<std::optional<std::uint64_t>> find(char c, std::uint64_t at) {
    for (;;) {
      auto window = look(at, kWindow);
      if (!window) return window.error();
      if (window->empty()) return std::optional<std::uint64_t>();
      const std::size_t i = window->find(c);
      if (i != std::string_view::npos) return std::optional<std::uint64_t>(at + i);
      at += window->size();
    }
  }

  // The offset just after the next occurrence of `text` at or after `at`.
  Result<std::optional<std::uint64_t>> after(std::string_view text, std::uint64_t at) {
    for (;;) {
      auto next = find(text.front(), at);
      if (!next || !*next) return next;
      auto here = look(**next, text.size());
      if (!here) return here.error();
      if (*here == text) return std::optional<std::uint64_t>(**next + text.size());
      if (here->size() < text.size()) return std::optional<std::uint64_t>();
      at = **next + 1;
    }
  }

  static constexpr std::size_t kWindow = 64 * 1024;

 private:
  package::ZipEntryStream* entry_ = nullptr;  // null for a kept part
  std::string held_;                          // of a part read from its entry
  std::string_view view_;                     // the bytes from base_ on that are at hand
  std::uint64_t base_ = 0;                    // offset of view_[0]
  bool atEnd_ = false;
};

bool isNameEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/'; }

// An attribute value with its entity and character references resolved.
std::string attributeText(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const std::size_t end = raw.find(';', i);
    if (end == std::string_view::npos) break;
    const std::string_view ref = raw.substr(i + 1, end - i - 1);
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      std::uint32_t code = 0;
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (code > 0 && code <= 0x10FFFF) utf8::append(out, static_cast<char32_t>(code));
    }
    i = end;
  }
  return out;
}

// Finds the root, the first table and the tables after it by their start and end tags alone.
class TableTagScanner {
 public:
  explicit TableTagScanner(RawBytes& bytes) : bytes_(bytes) {}

  void useTablePrefix(const std::string& prefix) {
    open_ = "<" + prefix + ":table";
    close_ = "</" + prefix + ":table";
    nameAttribute_ = prefix + ":name";
  }

  struct Root {
    std::uint64_t end;  // of its start tag
    std::string officePrefix, tablePrefix;
  };
  // The root's start tag, after the XML declaration, comments and processing instructions: an
  // OpenDocument root in the office namespace that declares the table namespace. UTF-8 only.
  Result<Root> rootTag() {
    std::uint64_t at = 0;
    auto bom = bytes_.look(0, 3);
    if (!bom) return bom.error();
    if (*bom == "\xEF\xBB\xBF") at = 3;
    for (;;) {
      auto head = bytes_.look(at, 9);
      if (!head) return head.error();
      if (head->empty()) return makeError(ErrorCode::Damaged, "content.xml holds no element");
      const char c = head->front();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at;
        continue;
      }
      if (c != '<') return makeError(ErrorCode::Damaged, "content.xml: the XML is not well-formed");
      if (head->starts_with("<?xml") && head->size() > 5 && isNameEnd((*head)[5])) {
        auto end = bytes_.after("?>", at);
        if (!end) return end.error();
        if (!*end) return makeError(ErrorCode::Damaged, "content.xml: the XML is not well-formed");
        auto declaration = bytes_.look(at, static_cast<std::size_t>(**end - at));
        if (!declaration) return declaration.error();
        std::string lower(*declaration);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        const std::size_t encoding = lower.find("encoding");
        if (encoding != std::string::npos && lower.find("utf-8", encoding) == std::string::npos &&
            lower.find("utf8", encoding) == std::string::npos)
          return makeError(ErrorCode::Unsupported, "content.xml is not stored as UTF-8");
        at = **end;
        continue;
      }
      if (head->starts_with("<!DOCTYPE"))
        return makeError(ErrorCode::Damaged, "content.xml: a DOCTYPE declaration is not allowed in a workbook part");
      auto skipped = skipMarkup(at);
      if (!skipped) return skipped.error();
      if (*skipped) {
        at = **skipped;
        continue;
      }
      auto end = tagEnd(at);
      if (!end) return end.error();
      auto raw = bytes_.look(at, static_cast<std::size_t>(*end - at));
      if (!raw) return raw.error();
      const auto tag = package::StartTag::parse(*raw);
      const std::size_t colon = tag ? tag->name().find(':') : std::string_view::npos;
      if (!tag || tag->selfClosing() || colon == std::string_view::npos)
        return makeError(ErrorCode::Damaged, "content.xml is not the content of an OpenDocument file");
      Root root{*end, std::string(tag->name().substr(0, colon)), {}};
      bool office = false;
      for (const auto& a : tag->attributes()) {
        if (!a.name.starts_with("xmlns:")) continue;
        if (a.value == kTableNs) root.tablePrefix = std::string(a.name.substr(6));
        if (a.value == kOfficeNs && a.name.substr(6) == root.officePrefix) office = true;
      }
      if (!office) return makeError(ErrorCode::Damaged, "content.xml is not the content of an OpenDocument file");
      if (root.tablePrefix.empty())
        return makeError(ErrorCode::Unsupported, "content.xml does not declare the table namespace at its root");
      return root;
    }
  }

  // The start tags of `body` and `spreadsheet` (children of the root and of body) and the offset
  // of the first table's start tag in it; nullopt when the spreadsheet holds no table.
  struct Path {
    std::string body, spreadsheet;  // their start tags
    std::uint64_t firstTable;
  };
  Result<std::optional<Path>> findFirstTable(std::uint64_t at, const std::string& body,
                                             const std::string& spreadsheet) {
    Path path{};
    const std::string wanted[] = {body, spreadsheet, open_.substr(1)};
    int depth = 1;  // inside the root
    int stage = 0;  // looking for wanted[stage] among the children at depth stage + 1
    for (;;) {
      auto next = bytes_.find('<', at);
      if (!next) return next.error();
      if (!*next) return std::optional<Path>();
      at = **next;
      auto skipped = skipMarkup(at);
      if (!skipped) return skipped.error();
      if (*skipped) {
        at = **skipped;
        continue;
      }
      auto end = tagEnd(at);
      if (!end) return end.error();
      auto tag = bytes_.look(at, static_cast<std::size_t>(*end - at));
      if (!tag) return tag.error();
      if (tag->starts_with("</")) {
        if (--depth < stage + 1) return std::optional<Path>();  // the container ended
        at = *end;
        continue;
      }
      std::size_t nameEnd = 1;
      while (nameEnd < tag->size() && !isNameEnd((*tag)[nameEnd])) ++nameEnd;
      const bool selfClosing = tag->ends_with("/>");
      if (depth == stage + 1 && tag->substr(1, nameEnd - 1) == wanted[stage]) {
        if (stage == 2) {
          path.firstTable = at;
          return std::optional<Path>(path);
        }
        if (selfClosing) return std::optional<Path>();
        (stage == 0 ? path.body : path.spreadsheet) = std::string(*tag);
        ++stage;
      }
      if (!selfClosing) ++depth;
      at = *end;
    }
  }

  Result<void> scan(std::uint64_t at, TableDirectory& directory) {
    for (;;) {
      // `at` is the '<' of a table's start tag.
      auto end = tagEnd(at);
      if (!end) return end.error();
      auto tag = bytes_.look(at, static_cast<std::size_t>(*end - at));
      if (!tag) return tag.error();
      const auto parsed = package::StartTag::parse(*tag);
      if (!parsed) return makeError(ErrorCode::Damaged, "content.xml: a table's start tag is not well-formed");
      const auto* name = parsed->find(nameAttribute_);
      directory.names.push_back(name ? attributeText(name->value) : std::string());
      directory.offsets.push_back(at);
      at = *end;
      if (!parsed->selfClosing()) {
        auto past = pastTable(at);
        if (!past) return past.error();
        at = *past;
      }
      auto next = pastSpace(at);
      if (!next) return next.error();
      at = *next;
      if (!startsHere(at, open_)) return namedExpressions(at, directory);
    }
  }

 private:
  // The offset after the '>' of the tag starting at `at`, quotes respected.
  Result<std::uint64_t> tagEnd(std::uint64_t at) {
    char quote = 0;
    for (std::uint64_t i = at + 1;; i += 4096) {
      auto window = bytes_.look(i, 4096);
      if (!window) return window.error();
      if (window->empty()) break;
      for (std::size_t k = 0; k < window->size(); ++k) {
        const char c = (*window)[k];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          return i + k + 1;
        }
      }
    }
    return makeError(ErrorCode::Damaged, "content.xml ends inside a tag");
  }

  // Skips a comment, CDATA section or processing instruction starting at `at`, if there is one.
  Result<std::optional<std::uint64_t>> skipMarkup(std::uint64_t at) {
    auto head = bytes_.look(at, 9);
    if (!head) return head.error();
    std::string_view close;
    if (head->starts_with("<!--")) close = "-->";
    else if (head->starts_with("<![CDATA[")) close = "]]>";
    else if (head->starts_with("<?")) close = "?>";
    else return std::optional<std::uint64_t>();
    auto past = bytes_.after(close, at + 2);
    if (!past) return past.error();
    if (!*past) return makeError(ErrorCode::Damaged, "content.xml ends inside a comment or CDATA section");
    return past;
  }

  // Whether the tag name `open` ("<name", "</name") stands at p, complete.
  static bool nameAt(const char* p, const char* end, const std::string& open) {
    return static_cast<std::size_t>(end - p) > open.size() && std::memcmp(p, open.data(), open.size()) == 0 &&
           isNameEnd(p[open.size()]);
  }

  // From inside a table's content to just after its end tag, nested tables counted. Every '<' is
  // looked at in place, a window of the part at a time; only markup and the tags of tables go
  // the long way.
  Result<std::uint64_t> pastTable(std::uint64_t at) {
    int depth = 1;
    // What a '<' needs after it to be told apart: a table tag's name and the byte after it, or
    // the start of markup.
    const std::size_t head = std::max<std::size_t>(close_.size() + 1, 9);
    for (;;) {
      auto window = bytes_.look(at, RawBytes::kWindow);
      if (!window) return window.error();
      if (window->empty()) return makeError(ErrorCode::Damaged, "content.xml ends inside a table");
      const bool last = window->size() < RawBytes::kWindow;
      const char* const begin = window->data();
      const char* const end = begin + window->size();
      const char* p = begin;
      bool special = false;  // p is a '<' of markup or of a table tag
      while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))))) {
        if (!last && static_cast<std::size_t>(end - p) < head) break;  // the next window starts here
        const char c = p + 1 < end ? p[1] : '\0';
        if (c == '!' || c == '?' || nameAt(p, end, c == '/' ? close_ : open_)) {
          special = true;
          break;
        }
        ++p;
      }
      if (!p) {
        if (last) return makeError(ErrorCode::Damaged, "content.xml ends inside a table");
        at += window->size();
        continue;
      }
      at += static_cast<std::uint64_t>(p - begin);
      if (!special) continue;
      if (p[1] == '!' || p[1] == '?') {
        auto skipped = skipMarkup(at);
        if (!skipped) return skipped.error();
        at = *skipped ? **skipped : at + 1;
        continue;
      }
      auto tagEnded = tagEnd(at);
      if (!tagEnded) return tagEnded.error();
      if (p[1] == '/') {
        at = *tagEnded;
        if (--depth == 0) return at;
        continue;
      }
      auto tail = bytes_.look(*tagEnded - 2, 2);
      if (!tail) return tail.error();
      if (*tail != "/>") ++depth;
      at = *tagEnded;
    }
  }

  // The offset after whitespace, comments and processing instructions from `at` on.
  Result<std::uint64_t> pastSpace(std::uint64_t at) {
    for (;;) {
      auto head = bytes_.look(at, 1);
      if (!head) return head.error();
      if (head->empty()) return at;
      const char c = head->front();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at;
        continue;
      }
      auto skipped = skipMarkup(at);
      if (!skipped) return skipped.error();
      if (!*skipped) return at;
      at = **skipped;
    }
  }

  // Whether a start or end tag `open` ("<name", "</name") stands at `at`, the name complete.
  bool startsHere(std::uint64_t at, const std::string& open) {
    auto head = bytes_.look(at, open.size() + 1);
    return head && head->starts_with(open) && head->size() > open.size() && isNameEnd((*head)[open.size()]);
  }

  // The spreadsheet's named expressions, when they follow the tables (as the format orders
  // them), kept whole for the names to be read from.
  Result<void> namedExpressions(std::uint64_t at, TableDirectory& directory) {
    const std::string open = open_.substr(0, open_.size() - std::string_view("table").size()) + "named-expressions";
    if (!startsHere(at, open)) return {};
    auto end = tagEnd(at);
    if (!end) return end.error();
    std::uint64_t last = *end;
    auto tail = bytes_.look(*end - 2, 2);
    if (!tail) return tail.error();
    if (*tail != "/>") {
      const std::string close = "</" + open.substr(1);
      for (;;) {
        auto next = bytes_.find('<', last);
        if (!next) return next.error();
        if (!*next) return makeError(ErrorCode::Damaged, "content.xml ends inside the named expressions");
        last = **next + 1;
        if (startsHere(**next, close)) {
          auto closeEnd = tagEnd(**next);
          if (!closeEnd) return closeEnd.error();
          last = *closeEnd;
          break;
        }
      }
    }
    if (last - at > (std::uint64_t{16} << 20)) return {};  // more names than anyone writes: none read
    auto element = bytes_.look(at, static_cast<std::size_t>(last - at));
    if (!element) return element.error();
    directory.namedExpressions = std::string(*element);
    return {};
  }

  RawBytes& bytes_;
  std::string open_, close_, nameAttribute_;
};

}  // namespace

Result<TableDirectory> readTableDirectory(const package::ZipArchive& zip, const ContentPart& content) {
  std::optional<package::ZipEntryStream> entry;
  if (!content.bytes) {
    auto opened = package::ZipEntryStream::open(zip, content.index, package::kMaxSheetBytes);
    if (!opened) return opened.error();
    entry.emplace(std::move(*opened));
  }
  RawBytes bytes = content.bytes ? RawBytes(*content.bytes) : RawBytes(*entry);
  TableTagScanner scanner(bytes);
  auto root = scanner.rootTag();
  if (!root) return root.error();
  const auto& [rootEnd, officePrefix, tablePrefix] = *root;
  scanner.useTablePrefix(tablePrefix);
  auto path = scanner.findFirstTable(rootEnd, officePrefix + ":body", officePrefix + ":spreadsheet");
  if (!path) return path.error();
  TableDirectory directory;
  if (!*path) return directory;
  // What a parse needs before a table: the XML declaration and the tables' ancestors' start
  // tags, which declare the namespaces; not the styles and fonts between them.
  auto head = bytes.look(0, static_cast<std::size_t>(rootEnd));
  if (!head) return head.error();
  directory.prolog = std::string(*head) + (*path)->body + (*path)->spreadsheet;
  if (auto scanned = scanner.scan((*path)->firstTable, directory); !scanned) return scanned.error();
  return directory;
}
}  // namespace tablinor::spreadsheet::ods
