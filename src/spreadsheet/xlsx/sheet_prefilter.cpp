#include "spreadsheet/xlsx/sheet_prefilter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/utf8.h"
#include "spreadsheet/package/xml_scanner.h"

namespace tablinor::spreadsheet::xlsx {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool isMarkup(char32_t c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

// A character that the folding of case and width (extract/text_match) makes out of no other:
// then the folded text holds it exactly where the text does.
bool foldsFromItselfOnly(char32_t c) {
  if (c < 0x80) return false;                    // ASCII letters, and full-width ASCII
  if (c >= 0x3000 && c <= 0x30FF) return false;  // the ideographic space, kana and punctuation
  if (c >= 0xFF00 && c <= 0xFFEF) return false;  // the width forms themselves
  return true;
}

std::size_t findByte(std::string_view bytes, char byte, std::size_t from, std::size_t limit) {
  if (from >= limit) return kNone;
  const void* at = std::memchr(bytes.data() + from, byte, limit - from);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data()) : kNone;
}

}  // namespace

std::optional<TextAnchor> TextAnchor::of(std::string_view literal, bool folded) {
  // Rarer in markup first: a character beyond ASCII, then ASCII but the space.
  std::optional<char32_t> wide, narrow, space;
  for (std::size_t at = 0; at < literal.size();) {
    const auto decoded = utf8::decodeAt(literal, at);
    if (!decoded) {
      ++at;
      continue;
    }
    at += decoded->length;
    const char32_t c = decoded->character;
    if (c < 0x20 || c == 0x7F || isMarkup(c) || (folded && !foldsFromItselfOnly(c))) continue;
    if (c >= 0x80 && !wide) wide = c;
    else if (c == ' ' && !space) space = c;
    else if (c < 0x80 && c != ' ' && !narrow) narrow = c;
  }
  const auto chosen = wide ? wide : narrow ? narrow : space;
  if (!chosen) return std::nullopt;
  std::string utf8;
  utf8::append(utf8, *chosen);
  return TextAnchor(*chosen, std::move(utf8));
}

std::size_t TextAnchor::first(std::string_view bytes, std::size_t from, std::size_t limit) const {
  limit = std::min(limit, bytes.size());
  if (from >= limit) return kNone;
  std::size_t best = limit;
  // The raw bytes, which may run past `limit` when they begin before it.
  const std::size_t rawEnd = std::min(bytes.size(), limit + utf8_.size() - 1);
  if (const void* raw = ::memmem(bytes.data() + from, rawEnd - from, utf8_.data(), utf8_.size()))
    best = std::min(best, static_cast<std::size_t>(static_cast<const char*>(raw) - bytes.data()));
  // An escape begins with '_'.
  if (const std::size_t underscore = findByte(bytes, '_', from, best); underscore != kNone) best = underscore;
  if (const std::size_t reference = firstReference(bytes, from, best); reference != kNone) best = reference;
  return best == limit ? kNone : best;
}

std::size_t TextAnchor::firstReference(std::string_view bytes, std::size_t from, std::size_t limit) const {
  static constexpr std::array<std::string_view, 5> kEntities{"amp;", "lt;", "gt;", "quot;", "apos;"};
  for (std::size_t at = findByte(bytes, '&', from, limit); at != kNone; at = findByte(bytes, '&', at + 1, limit)) {
    const std::string_view rest = bytes.substr(at + 1, kLookAhead);
    if (rest.empty()) return at;
    if (rest[0] != '#') {
      // A predefined entity stands for a markup character, never the anchor nor '_'.
      if (!std::any_of(kEntities.begin(), kEntities.end(), [&](std::string_view e) { return rest.starts_with(e); }))
        return at;
      continue;
    }
    const auto reference = package::characterReferenceAt(bytes.substr(at, kLookAhead + 1));
    if (!reference || reference->code == character_ || reference->code == '_') return at;
  }
  return kNone;
}

std::size_t firstDeclaration(std::string_view bytes, std::size_t from, std::size_t limit) {
  limit = std::min(limit, bytes.size());
  std::size_t best = kNone;
  for (const char second : {'!', '?'})
    for (std::size_t at = findByte(bytes, second, std::max<std::size_t>(from, 1), limit); at != kNone;
         at = findByte(bytes, second, at + 1, limit))
      if (bytes[at - 1] == '<' && at - 1 >= from) {
        best = std::min(best, at - 1);
        break;
      }
  // A '<' at limit - 1 whose second byte lies beyond the limit.
  if (best == kNone && limit > from && limit < bytes.size() && bytes[limit - 1] == '<' &&
      (bytes[limit] == '!' || bytes[limit] == '?'))
    best = limit - 1;
  return best;
}

std::size_t lastRowStart(std::string_view bytes, std::size_t from, std::size_t before) {
  before = std::min(before, bytes.size());
  while (before > from) {
    const void* found = ::memrchr(bytes.data() + from, '<', before - from);
    if (!found) return kNone;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    if (bytes.substr(at, 4) == "<row" && at + 4 < bytes.size()) {
      const char next = bytes[at + 4];
      if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '>' || next == '/') return at;
    }
    before = at;
  }
  return kNone;
}

}  // namespace tablinor::spreadsheet::xlsx
