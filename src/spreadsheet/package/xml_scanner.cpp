#include "spreadsheet/package/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/cancellation.h"
#include "common/utf8.h"

namespace tablinor::spreadsheet::package {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
constexpr char kSeparator = '\x01';  // as XmlParser asks expat to join names
constexpr std::size_t kMaxAttributes = 64;
constexpr std::size_t kMaxBindings = 256;

// Byte classes of names: what may start one, what may continue one (ASCII only; anything else
// is handed back).
enum : unsigned char { kNameStart = 1, kNameChar = 2, kSpace = 4, kTextPlain = 8, kValuePlain = 16 };

constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> c{};
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = kNameStart | kNameChar;
  for (int b = 'a'; b <= 'z'; ++b) c[b] = kNameStart | kNameChar;
  c['_'] = kNameStart | kNameChar;
  for (int b = '0'; b <= '9'; ++b) c[b] = kNameChar;
  c['.'] = c['-'] = kNameChar;
  c[' '] = c['\t'] = c['\n'] = c['\r'] = kSpace;
  // Content bytes that need no second look: printable ASCII but '&', '<' and '>', and tab and
  // line feed.
  for (int b = 0x20; b < 0x7F; ++b) c[b] |= kTextPlain;
  c['\t'] |= kTextPlain;
  c['\n'] |= kTextPlain;
  for (int b : {'&', '<', '>'}) c[b] &= static_cast<unsigned char>(~kTextPlain);
  // In attribute values: printable ASCII but '&' and '<'.
  for (int b = 0x20; b < 0x7F; ++b) c[b] |= kValuePlain;
  for (int b : {'&', '<'}) c[b] &= static_cast<unsigned char>(~kValuePlain);
  c[0x7F] = kTextPlain;  // allowed in XML 1.0
  return c;
}();

bool isSpace(char c) { return kClass[static_cast<unsigned char>(c)] & kSpace; }

// The length of the UTF-8 sequence of one XML character at p, 0 when it is not one as expat
// sees it: overlong forms, surrogates, U+FFFE, U+FFFF and anything past U+10FFFF are refused.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  const auto more = static_cast<std::size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return more >= 2 && cont(p[1]) ? 2 : 0;
  if (c < 0xF0) {
    if (more < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    if (c == 0xEF && p[1] == 0xBF && p[2] > 0xBD) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (more < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

enum class Scan { Ok, Incomplete, HandBack };

// A qualified name at p: ASCII name characters with at most one ':' that splits it into two
// names. `colon` gets its position or npos.
[[gnu::always_inline]] inline Scan scanName(char*& p, char* end, std::size_t& colon) {
  char* q = p;
  colon = std::string_view::npos;
  if (q == end) return Scan::Incomplete;
  if (!(kClass[static_cast<unsigned char>(*q)] & kNameStart)) return Scan::HandBack;
  ++q;
  for (;;) {
    if (q == end) return Scan::Incomplete;
    const auto b = static_cast<unsigned char>(*q);
    if (kClass[b] & kNameChar) {
      ++q;
    } else if (b == ':') {
      if (colon != std::string_view::npos) return Scan::HandBack;
      colon = static_cast<std::size_t>(q - p);
      ++q;
      if (q == end) return Scan::Incomplete;
      if (!(kClass[static_cast<unsigned char>(*q)] & kNameStart)) return Scan::HandBack;
    } else {
      break;
    }
  }
  p = q;
  return Scan::Ok;
}

// Names are short: a loop beats a call to memcmp.
bool sameBytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

Scan skipSpace(char*& p, char* end) {
  while (p != end && isSpace(*p)) ++p;
  return p == end ? Scan::Incomplete : Scan::Ok;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// A reference at p ('&'): one of the five predefined entities or a character reference to a
// character XML allows. Its UTF-8 bytes go to `out` (at most 4); returns the length of the
// reference, 0 when it is anything else.
std::size_t referenceAt(const char* p, const char* end, char* out, std::size_t& outLength) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  for (const auto& [name, c] : kEntities)
    if (rest.starts_with(name)) {
      out[0] = c;
      outLength = 1;
      return name.size();
    }
  const auto reference = characterReferenceAt(rest);
  if (!reference) return 0;
  const std::uint32_t code = reference->code;
  const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                       (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
  if (!allowed) return 0;
  outLength = utf8::encode(code, out);
  return reference->length;
}

constexpr std::size_t kHandBack = std::string_view::npos;

// Checks the text or attribute value [p, end) as expat would and turns it, in place, into what
// expat reports: references replaced, CR LF and a lone CR as LF; in an attribute value, tab and
// line ends as a space. The result is never longer. Returns its length, or kHandBack.
std::size_t decodeInPlace(char* p, char* end, bool attribute) {
  // Most content is plain: find the first byte that is not, without writing.
  const unsigned char skip = attribute ? kValuePlain : kTextPlain;
  char* w = p;
  while (w != end && (kClass[static_cast<unsigned char>(*w)] & skip)) ++w;
  if (w == end) return static_cast<std::size_t>(end - p);
  const char* r = w;
  char before1 = w - p >= 1 ? w[-1] : '\0', before2 = w - p >= 2 ? w[-2] : '\0';  // for "]]>"
  while (r != end) {
    const auto b = static_cast<unsigned char>(*r);
    if (kClass[b] & kTextPlain) {
      if (attribute && b < 0x20) {  // tab, line feed
        *w++ = ' ';
      } else {
        *w++ = *r;
      }
      before2 = before1;
      before1 = *r++;
      continue;
    }
    if (b == '\r') {
      *w++ = attribute ? ' ' : '\n';
      ++r;
      if (r != end && *r == '\n') ++r;
      before2 = before1;
      before1 = '\n';
    } else if (b == '&') {
      char bytes[4];
      std::size_t length = 0;
      const std::size_t n = referenceAt(r, end, bytes, length);
      if (n == 0) return kHandBack;
      std::memcpy(w, bytes, length);
      w += length;
      r += n;
      before2 = before1;
      before1 = ';';
    } else if (b == '>') {
      if (!attribute && before1 == ']' && before2 == ']') return kHandBack;  // not allowed in text
      *w++ = *r++;
      before2 = before1;
      before1 = '>';
    } else if (b == '<') {
      return kHandBack;
    } else if (b >= 0x80) {
      const std::size_t n =
          utf8Length(reinterpret_cast<const unsigned char*>(r), reinterpret_cast<const unsigned char*>(end));
      if (n == 0) return kHandBack;
      std::memmove(w, r, n);
      w += n;
      r += n;
      before2 = before1;
      before1 = 0;
    } else {
      return kHandBack;  // a control character
    }
  }
  return static_cast<std::size_t>(w - p);
}

}  // namespace

std::optional<CharacterReference> characterReferenceAt(std::string_view text) {
  if (!text.starts_with("&#")) return std::nullopt;
  const bool hex = text.size() > 2 && text[2] == 'x';
  const std::size_t digitsFrom = hex ? 3 : 2;
  std::uint32_t code = 0;
  std::size_t i = digitsFrom;
  for (; i < text.size() && text[i] != ';'; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (code > 0x10FFFF) return std::nullopt;
  }
  if (i == digitsFrom || i == text.size()) return std::nullopt;
  return CharacterReference{code, i + 1};
}

FastXmlScanner::FastXmlScanner(XmlHandler& handler, XmlParser& watched, std::size_t chunk, std::size_t maxToken)
    : handler_(handler), watched_(watched), chunk_(std::max<std::size_t>(chunk, 1)), maxToken_(maxToken) {}

const std::string* FastXmlScanner::namespaceOf(std::string_view prefix) const {
  std::uint16_t* cached = nullptr;
  if (!prefix.empty()) {
    cached = &prefixCache_[(prefix.size() * 7 + static_cast<unsigned char>(prefix.front()) +
                            static_cast<unsigned char>(prefix.back()) * 3) &
                           (prefixCache_.size() - 1)];
    if (*cached != 0) {
      const Binding& binding = bindings_[*cached - 1];
      if (binding.prefix.size() == prefix.size() && sameBytes(binding.prefix.data(), prefix.data(), prefix.size()))
        return &binding.uri;
    }
  }
  for (std::size_t i = bindings_.size(); i-- > 0;)
    if (bindings_[i].prefix == prefix) {
      if (cached) *cached = static_cast<std::uint16_t>(i + 1);
      return &bindings_[i].uri;
    }
  return nullptr;
}

FastXmlScanner::Step FastXmlScanner::afterEvent() const { return watched_.stopRequested() ? Step::Stop : Step::Ok; }

void FastXmlScanner::eventAt(const char* from, const char* to) {
  eventAt_ = bufferOffset_ + (from - bufferStart_);
  eventLength_ = static_cast<int>(to - from);  // a token is at most maxToken_ (a few MB) long
}

FastXmlScanner::Step FastXmlScanner::prolog(char*& p, char* end) {
  // The byte-order mark and the XML declaration come first or not at all.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  const auto available = static_cast<std::size_t>(end - p);
  std::string_view head(p, available);
  if (!atEnd_ && available < kBom.size() + 6) return Step::Incomplete;
  char* q = p;
  if (head.starts_with(kBom)) q += kBom.size();
  head = std::string_view(q, static_cast<std::size_t>(end - q));
  if (!head.starts_with("<?xml")) {
    p = q;
    prologDone_ = true;
    return Step::Ok;
  }
  if (head.size() < 6) return atEnd_ ? Step::HandBack : Step::Incomplete;
  if (!isSpace(head[5])) return Step::HandBack;  // a processing instruction, not the declaration
  const std::size_t close = head.find("?>");
  if (close == std::string_view::npos) return head.size() > 512 || atEnd_ ? Step::HandBack : Step::Incomplete;
  // version="1.0" [encoding="UTF-8"] [standalone="yes"|"no"], nothing else.
  std::string_view rest = head.substr(5, close - 5);
  auto pseudoAttribute = [&rest](std::string_view name) -> std::optional<std::string_view> {
    std::string_view r = rest;
    std::size_t spaces = 0;
    while (!r.empty() && isSpace(r.front())) r.remove_prefix(1), ++spaces;
    if (spaces == 0 || !r.starts_with(name)) return std::nullopt;
    r.remove_prefix(name.size());
    while (!r.empty() && isSpace(r.front())) r.remove_prefix(1);
    if (r.empty() || r.front() != '=') return std::nullopt;
    r.remove_prefix(1);
    while (!r.empty() && isSpace(r.front())) r.remove_prefix(1);
    if (r.empty() || (r.front() != '"' && r.front() != '\'')) return std::nullopt;
    const char quote = r.front();
    const std::size_t endQuote = r.find(quote, 1);
    if (endQuote == std::string_view::npos) return std::nullopt;
    const std::string_view value = r.substr(1, endQuote - 1);
    rest = r.substr(endQuote + 1);
    return value;
  };
  const auto version = pseudoAttribute("version");
  if (!version || *version != "1.0") return Step::HandBack;
  const std::string_view beforeEncoding = rest;
  if (const auto encoding = pseudoAttribute("encoding")) {
    if (!equalsIgnoringCase(*encoding, "UTF-8")) return Step::HandBack;
  } else {
    rest = beforeEncoding;
  }
  const std::string_view beforeStandalone = rest;
  if (const auto standalone = pseudoAttribute("standalone")) {
    if (*standalone != "yes" && *standalone != "no") return Step::HandBack;
  } else {
    rest = beforeStandalone;
  }
  while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
  if (!rest.empty()) return Step::HandBack;
  p = q + close + 2;
  prologDone_ = true;
  return Step::Ok;
}

FastXmlScanner::Step FastXmlScanner::tag(char*& p, char* end) {
  if (end - p < 2) return Step::Incomplete;
  if (p[1] == '/') return endTag(p, end);
  if (p[1] == '!' || p[1] == '?') return Step::HandBack;  // comment, CDATA, DOCTYPE, PI
  return startTag(p, end);
}

bool FastXmlScanner::AttributeSpan::isDeclaration() const {
  // The first byte settles it for almost every attribute.
  return name[0] == 'x' && std::string_view(name, colon == std::string_view::npos ? nameLength : colon) == "xmlns";
}

void FastXmlScanner::bindingsChanged() {
  prefixCache_.fill(0);
  const std::string* uri = namespaceOf({});
  defaultNamespace_ = uri ? std::string_view(*uri) : std::string_view{};
}

FastXmlScanner::Step FastXmlScanner::startTag(char*& p, char* end) {
  if (rootClosed_) return Step::HandBack;  // a second root element
  char* q = p + 1;
  char* const name = q;
  std::size_t colon = 0;
  if (const auto s = scanName(q, end, colon); s != Scan::Ok)
    return s == Scan::Incomplete ? Step::Incomplete : Step::HandBack;
  const std::string_view qname(name, static_cast<std::size_t>(q - name));
  std::size_t count = 0;
  bool declares = false;
  bool prefixed = false;
  bool empty = false;
  for (;;) {
    char* const beforeSpace = q;
    if (skipSpace(q, end) == Scan::Incomplete) return Step::Incomplete;
    if (*q == '>') {
      ++q;
      break;
    }
    if (*q == '/') {
      if (end - q < 2) return Step::Incomplete;
      if (q[1] != '>') return Step::HandBack;
      q += 2;
      empty = true;
      break;
    }
    if (q == beforeSpace) return Step::HandBack;  // attributes are separated by white space
    // The unique-name check is quadratic, the prefix lookup linear: a tag with more attributes,
    // or more declarations in force, than any writer uses goes to expat, which hashes them.
    if (count == kMaxAttributes) return Step::HandBack;
    if (count == spans_.size()) spans_.emplace_back();
    AttributeSpan& span = spans_[count++];
    span.name = q;
    if (const auto s = scanName(q, end, span.colon); s != Scan::Ok)
      return s == Scan::Incomplete ? Step::Incomplete : Step::HandBack;
    span.nameLength = static_cast<std::size_t>(q - span.name);
    // Name="value" as writers put it, without white space around '=', needs no skipping.
    if (q != end && *q != '=' && skipSpace(q, end) == Scan::Incomplete) return Step::Incomplete;
    if (q == end) return Step::Incomplete;
    if (*q != '=') return Step::HandBack;
    ++q;
    if (q != end && *q != '"' && *q != '\'' && skipSpace(q, end) == Scan::Incomplete) return Step::Incomplete;
    if (q == end) return Step::Incomplete;
    const char quote = *q;
    if (quote != '"' && quote != '\'') return Step::HandBack;
    ++q;
    span.value = q;
    // To the closing quote, noting on the way whether any byte needs decoding (values are short:
    // one pass beats memchr and a second look).
    unsigned char plain = kValuePlain;
    while (q != end && *q != quote) plain &= kClass[static_cast<unsigned char>(*q++)];
    if (q == end) return Step::Incomplete;
    span.valueLength = static_cast<std::size_t>(q - span.value);
    span.plain = plain != 0;
    ++q;
    const bool declaration = span.isDeclaration();
    declares = declares || declaration;
    prefixed = prefixed || (!declaration && span.colon != std::string_view::npos);
  }

  // The tag is complete: values as expat gives them, then namespace declarations, which apply
  // to the element itself.
  for (std::size_t i = 0; i < count; ++i) {
    AttributeSpan& span = spans_[i];
    if (span.plain) continue;
    span.valueLength = decodeInPlace(span.value, span.value + span.valueLength, true);
    if (span.valueLength == kHandBack) return Step::HandBack;
  }
  const std::size_t depth = open_.size() + 1;
  const std::size_t bindingsBefore = bindings_.size();
  if (declares) {
    for (std::size_t i = 0; i < count; ++i) {
      const AttributeSpan& span = spans_[i];
      if (!span.isDeclaration()) continue;
      const bool isDefault = span.colon == std::string_view::npos;
      const std::string_view prefix =
          isDefault ? std::string_view{}
                    : std::string_view(span.name + span.colon + 1, span.nameLength - span.colon - 1);
      const std::string_view uri(span.value, span.valueLength);
      if (prefix == "xml" || prefix == "xmlns" || (!isDefault && uri.empty()) || uri == kXmlNamespace ||
          uri == kXmlnsNamespace)
        return Step::HandBack;
      for (std::size_t b = bindingsBefore; b < bindings_.size(); ++b)
        if (bindings_[b].prefix == prefix) return Step::HandBack;
      if (bindings_.size() == kMaxBindings) return Step::HandBack;
      bindings_.push_back(Binding{std::string(prefix), std::string(uri), depth});
    }
    bindingsChanged();
  }

  XmlName element;
  if (colon == std::string_view::npos) {
    element.local = qname;
    element.ns = defaultNamespace_;
  } else {
    element.prefix = qname.substr(0, colon);
    element.local = qname.substr(colon + 1);
    if (element.prefix == "xml" || element.prefix == "xmlns") return Step::HandBack;
    const std::string* uri = namespaceOf(element.prefix);
    if (!uri || uri->empty()) return Step::HandBack;
    element.ns = *uri;
  }

  if (attributes_.size() < 2 * count + 1) attributes_.resize(2 * count + 1);
  if (!declares && !prefixed) {
    // The usual tag, unprefixed attributes only: no two with one name, then in expat's form, in
    // one pass.
    for (std::size_t i = 0; i < count; ++i) {
      AttributeSpan& span = spans_[i];
      for (std::size_t j = 0; j < i; ++j)
        if (spans_[j].nameLength == span.nameLength && sameBytes(spans_[j].name, span.name, span.nameLength))
          return Step::HandBack;
      // The byte after the name is white space or '=', the one after the value its closing
      // quote or a byte freed by decoding: neither is needed any more.
      span.name[span.nameLength] = '\0';
      span.value[span.valueLength] = '\0';
      attributes_[2 * i] = span.name;
      attributes_[2 * i + 1] = span.value;
    }
    attributes_[2 * count] = nullptr;
  } else {
    // The other attributes: no two with one name once the prefixes are resolved (expat refuses
    // them), prefixes bound; then in expat's form. Two with one local name are read only when
    // both have prefixes bound to different namespaces (office:value-type and
    // calcext:value-type, as LibreOffice writes every cell); anything else goes back to expat.
    auto localOf = [](const AttributeSpan& span) {
      return span.colon == std::string_view::npos
                 ? std::string_view(span.name, span.nameLength)
                 : std::string_view(span.name + span.colon + 1, span.nameLength - span.colon - 1);
    };
    auto boundNamespace = [this](const AttributeSpan& span) -> const std::string* {
      if (span.colon == std::string_view::npos) return nullptr;
      const std::string_view prefix(span.name, span.colon);
      if (prefix == "xml") return nullptr;
      const std::string* uri = namespaceOf(prefix);
      return uri && !uri->empty() ? uri : nullptr;
    };
    std::size_t expandedBytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const AttributeSpan& span = spans_[i];
      if (declares && span.isDeclaration()) continue;
      if (i > 0) {
        const std::string_view local = localOf(span);
        for (std::size_t j = 0; j < i; ++j) {
          if ((declares && spans_[j].isDeclaration()) || localOf(spans_[j]) != local) continue;
          const std::string* mine = boundNamespace(span);
          const std::string* other = boundNamespace(spans_[j]);
          if (!mine || !other || *mine == *other) return Step::HandBack;
        }
      }
      if (!prefixed) continue;
      if (span.colon != std::string_view::npos) {
        const std::string_view prefix(span.name, span.colon);
        const std::string* uri = prefix == "xml" ? nullptr : namespaceOf(prefix);
        if (prefix != "xml" && (!uri || uri->empty())) return Step::HandBack;
        expandedBytes += (uri ? uri->size() : kXmlNamespace.size()) + span.nameLength + 2;
      }
    }
    if (prefixed) expanded_.resize(expandedBytes);
    std::size_t at = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      AttributeSpan& span = spans_[i];
      if (declares && span.isDeclaration()) continue;
      if (span.colon == std::string_view::npos) {
        // The byte after the name is white space or '=': no longer needed.
        span.name[span.nameLength] = '\0';
        attributes_[out++] = span.name;
      } else {
        const std::string_view prefix(span.name, span.colon);
        const std::string_view uri = prefix == "xml" ? kXmlNamespace : std::string_view(*namespaceOf(prefix));
        const std::string_view local = localOf(span);
        char* o = expanded_.data() + at;
        attributes_[out++] = o;
        std::memcpy(o, uri.data(), uri.size());
        o += uri.size();
        *o++ = kSeparator;
        std::memcpy(o, local.data(), local.size());
        o += local.size();
        *o++ = kSeparator;
        std::memcpy(o, prefix.data(), prefix.size());
        o += prefix.size();
        *o = '\0';
        at += uri.size() + span.nameLength + 2;
      }
      span.value[span.valueLength] = '\0';  // the closing quote, or a byte freed by decoding
      attributes_[out++] = span.value;
    }
    attributes_[out] = nullptr;
  }

  open_.push_back(OpenElement{names_.size(), qname.size(), colon});
  names_.append(qname);
  eventAt(p, q);
  handler_.startElement(element, attributes_.data());
  if (empty) {
    eventAt(q, q);
    handler_.endElement(element);
    names_.resize(open_.back().nameAt);
    open_.pop_back();
    if (bindings_.size() != bindingsBefore) {
      bindings_.resize(bindingsBefore);
      bindingsChanged();
    }
    if (open_.empty()) rootClosed_ = true;
  }
  p = q;
  return afterEvent();
}

FastXmlScanner::Step FastXmlScanner::endTag(char*& p, char* end) {
  if (open_.empty()) return Step::HandBack;
  const OpenElement top = open_.back();
  // The name must be the open element's, byte for byte, and end there.
  char* q = p + 2;
  if (static_cast<std::size_t>(end - q) <= top.nameLength) return Step::Incomplete;
  const std::string_view qname(names_.data() + top.nameAt, top.nameLength);
  if (!sameBytes(q, qname.data(), qname.size())) return Step::HandBack;
  q += qname.size();
  if (*q == ':' || (kClass[static_cast<unsigned char>(*q)] & kNameChar)) return Step::HandBack;
  if (skipSpace(q, end) == Scan::Incomplete) return Step::Incomplete;
  if (*q != '>') return Step::HandBack;
  ++q;
  eventAt(p, q);
  XmlName element;
  if (top.colon == std::string_view::npos) {
    element.local = qname;
    element.ns = defaultNamespace_;
  } else {
    element.prefix = qname.substr(0, top.colon);
    element.local = qname.substr(top.colon + 1);
    element.ns = *namespaceOf(element.prefix);  // bound: the start tag was read
  }
  handler_.endElement(element);
  const std::size_t depth = open_.size();
  if (!bindings_.empty() && bindings_.back().depth == depth) {
    while (!bindings_.empty() && bindings_.back().depth == depth) bindings_.pop_back();
    bindingsChanged();
  }
  names_.resize(top.nameAt);
  open_.pop_back();
  if (open_.empty()) rootClosed_ = true;
  p = q;
  return afterEvent();
}

FastXmlScanner::Step FastXmlScanner::text(char*& p, char* end) {
  char* stop = static_cast<char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
  if (!stop) {
    if (!atEnd_) return Step::Incomplete;
    stop = end;
  }
  if (open_.empty()) {
    // Outside the root only white space, and expat reports none of it.
    for (char* q = p; q != stop; ++q)
      if (!isSpace(*q)) return Step::HandBack;
    p = stop;
    return Step::Ok;
  }
  const std::size_t length = decodeInPlace(p, stop, false);
  if (length == kHandBack) return Step::HandBack;
  const std::string_view content(p, length);
  eventAt(p, stop);
  if (!content.empty()) handler_.characters(content);
  p = stop;
  return afterEvent();
}

Result<FastXmlScanner::Outcome> FastXmlScanner::scan(const Read& read) {
  struct Feeding {
    XmlParser& parser;
    ~Feeding() { parser.feeder_ = nullptr; }
  } feeding{watched_};
  watched_.feeder_ = this;
  std::vector<char> buffer(chunk_);
  std::size_t begin = 0;
  std::size_t used = 0;
  for (;;) {
    bufferStart_ = buffer.data();
    char* p = buffer.data() + begin;
    char* const end = buffer.data() + used;
    Step step = Step::Ok;
    while (step == Step::Ok) {
      if (p == end) {
        step = Step::Incomplete;
      } else if (!prologDone_) {
        step = prolog(p, end);
      } else if (*p == '<') {
        step = tag(p, end);
      } else {
        step = text(p, end);
      }
    }
    if (step == Step::Stop) {
      if (watched_.failure()) return *watched_.failure();
      return Outcome::Stopped;
    }
    if (step == Step::HandBack) return Outcome::HandedBack;
    begin = static_cast<std::size_t>(p - buffer.data());
    if (atEnd_) {
      // An unfinished token, unclosed elements or no root at all: expat says what is wrong.
      if (begin != used || !rootClosed_) return Outcome::HandedBack;
      return Outcome::Done;
    }
    // Keep the unfinished token, make room for one more chunk after it.
    const std::size_t pending = used - begin;
    if (pending > maxToken_) return Outcome::HandedBack;
    std::memmove(buffer.data(), buffer.data() + begin, pending);
    bufferOffset_ += static_cast<std::int64_t>(begin);
    begin = 0;
    used = pending;
    if (buffer.size() < pending + chunk_) buffer.resize(pending + chunk_);
    if (stopRequested()) return stoppedError();  // a stop of this thread's work, as XmlParser polls it
    auto n = read(buffer.data() + used, chunk_);
    if (!n) return Outcome::HandedBack;
    if (*n == 0) atEnd_ = true;
    used += *n;
  }
}

Result<XmlParser::Status> parseDocument(std::string_view document, const std::string& partName,
                                        const std::function<XmlHandler&()>& freshHandler) {
  {
    XmlHandler& handler = freshHandler();
    XmlParser watched(handler, partName);
    FastXmlScanner scanner(handler, watched, document.size() + 1);
    std::size_t at = 0;
    // The scanner writes into its own buffer: the document stays as it is for expat.
    auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) -> Result<std::size_t> {
      const std::size_t n = std::min(capacity, document.size() - at);
      std::memcpy(buffer, document.data() + at, n);
      at += n;
      return n;
    });
    if (!outcome) return outcome.error();
    if (*outcome == FastXmlScanner::Outcome::Done) return XmlParser::Status::Done;
    if (*outcome == FastXmlScanner::Outcome::Stopped) return XmlParser::Status::Stopped;
  }
  XmlHandler& handler = freshHandler();
  XmlParser parser(handler, partName);
  return parser.feed(document, true);
}

}  // namespace tablinor::spreadsheet::package
