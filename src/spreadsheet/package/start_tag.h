// The attributes of one start tag as raw bytes, so that a tag can be rewritten with one
// attribute changed or dropped and every other byte kept. Only used on tags that expat has
// already found well-formed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tablinor::spreadsheet::package {

class StartTag {
 public:
  struct Attribute {
    std::string_view name;   // qualified, as written
    std::string_view value;  // raw, between the quotes
    std::string_view whole;  // with the whitespace before it
  };

  // nullopt when `raw` is not a start tag "<name ...>" or "<name .../>".
  static std::optional<StartTag> parse(std::string_view raw);

  std::string_view name() const { return name_; }
  bool selfClosing() const { return selfClosing_; }
  const Attribute* find(std::string_view qualifiedName) const;
  const std::vector<Attribute>& attributes() const { return attributes_; }

  // The tag written again: attributes in `drop` left out, the value of `replaceName` (if any
  // and present) set to `replaceValue`, `append` (raw, e.g. ` t="inlineStr"`) added at the end,
  // closed with ">" or "/>".
  std::string rebuild(std::initializer_list<std::string_view> drop, std::string_view replaceName,
                      std::string_view replaceValue, std::string_view append, bool selfClose) const;

 private:
  std::string_view name_;
  std::vector<Attribute> attributes_;
  std::string_view trailing_;  // whitespace before the closing ">" or "/>"
  bool selfClosing_ = false;
};

}  // namespace tablinor::spreadsheet::package
