/*
 * Cuts a start tag into views of the caller's text: the name, each attribute with the whitespace
 * before it, and the whitespace before the close. rebuild() joins these views again in their
 * order, which is how untouched bytes survive. parse() copies no text, so the text given to it
 * must outlive the StartTag and its attributes.
 */
#include "spreadsheet/package/start_tag.h"

#include <algorithm>

namespace tablinor::spreadsheet::package {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<StartTag> StartTag::parse(std::string_view raw) {
  if (raw.size() < 3 || raw.front() != '<' || raw.back() != '>') return std::nullopt;
  StartTag tag;
  size_t i = 1;
  while (i < raw.size() && !isSpace(raw[i]) && raw[i] != '>' && raw[i] != '/') ++i;
  tag.name_ = raw.substr(1, i - 1);
  if (tag.name_.empty()) return std::nullopt;
  // Each turn begins at the whitespace before an attribute or the close. In `<c r="A1" s="2">` the
  // turns yield ` r="A1"`, then ` s="2"`, then an empty trailing_.
  for (;;) {
    const size_t spaceStart = i;
    while (i < raw.size() && isSpace(raw[i])) ++i;
    if (i >= raw.size()) return std::nullopt;
    if (raw[i] == '>' || raw[i] == '/') {
      tag.trailing_ = raw.substr(spaceStart, i - spaceStart);
      tag.selfClosing_ = raw[i] == '/';
      // The close must end the text, so a tag with anything after it is refused.
      if (tag.selfClosing_ && (i + 2 != raw.size() || raw[i + 1] != '>')) return std::nullopt;
      if (!tag.selfClosing_ && i + 1 != raw.size()) return std::nullopt;
      return tag;
    }
    if (i == spaceStart) return std::nullopt;  // attributes are separated by whitespace
    const size_t nameStart = i;
    while (i < raw.size() && raw[i] != '=' && !isSpace(raw[i])) ++i;
    const std::string_view name = raw.substr(nameStart, i - nameStart);
    while (i < raw.size() && isSpace(raw[i])) ++i;
    if (i >= raw.size() || raw[i] != '=') return std::nullopt;
    ++i;
    while (i < raw.size() && isSpace(raw[i])) ++i;
    if (i >= raw.size() || (raw[i] != '"' && raw[i] != '\'')) return std::nullopt;
    // Only the same quote ends the value, so the other kind, or a '>', may stand inside it.
    const char quote = raw[i++];
    const size_t valueStart = i;
    while (i < raw.size() && raw[i] != quote) ++i;
    if (i >= raw.size()) return std::nullopt;
    const std::string_view value = raw.substr(valueStart, i - valueStart);
    ++i;
    tag.attributes_.push_back(Attribute{name, value, raw.substr(spaceStart, i - spaceStart)});
  }
}

// The pointer leads into attributes_, so it is valid no longer than this StartTag.
const StartTag::Attribute* StartTag::find(std::string_view qualifiedName) const {
  for (const auto& a : attributes_)
    if (a.name == qualifiedName) return &a;
  return nullptr;
}

std::string StartTag::rebuild(std::initializer_list<std::string_view> drop, std::string_view replaceName,
                              std::string_view replaceValue, std::string_view append, bool selfClose) const {
  std::string out = "<";
  out += name_;
  for (const auto& a : attributes_) {
    // The whitespace before a dropped attribute goes with it, and dropping wins over replacing.
    if (std::find(drop.begin(), drop.end(), a.name) != drop.end()) continue;
    if (!replaceName.empty() && a.name == replaceName) {
      // Keep the bytes before and after the value (whitespace, name, quotes).
      const size_t valueAt = static_cast<size_t>(a.value.data() - a.whole.data());
      // Both views lie in the same text, so their distance is an offset: 4 for ` r="A1"`.
      out += a.whole.substr(0, valueAt);
      out += replaceValue;
      out += a.whole.substr(valueAt + a.value.size());
    } else {
      out += a.whole;
    }
  }
  // Added as it is, so it must bring its own leading space and escaping.
  out += append;
  out += trailing_;
  out += selfClose ? "/>" : ">";
  return out;
}

}  // namespace tablinor::spreadsheet::package
