// The byte searches a find runs over an inflated sheet part before any cell is decoded: where a
// cell whose text holds a literal can first be, and the markup that would make that search
// unsound. Every answer errs to the early side: a position returned may hold nothing, but no
// hit lies before it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tablinor::spreadsheet::xlsx {

// One character of the literal that the bytes of every cell holding it must show: as its UTF-8
// bytes, as a character reference (&#N; or &#xH;), or produced by an _xHHHH_ escape (whose '_'
// is itself raw or a reference). Outside comments, CDATA sections and processing instructions a
// sheet part has no other way to put a character into a cell's text.
class TextAnchor {
 public:
  // Bytes after `limit` that first() may read to finish a reference that begins before it.
  static constexpr std::size_t kLookAhead = 64;

  // nullopt when no character of the literal can be told by its bytes: each is markup (& < > " '),
  // a control character, or, when `folded`, one that other characters fold into (ASCII, the
  // ideographic space, kana and the punctuation of half-width forms).
  static std::optional<TextAnchor> of(std::string_view literal, bool folded);

  // The offset of the first byte in [from, limit) where a form of the character or an escape may
  // begin; npos when none does. A reference that is anything but a well-formed one to another
  // character counts as one that may. Reads `bytes` up to limit + kLookAhead.
  std::size_t first(std::string_view bytes, std::size_t from, std::size_t limit) const;

  char32_t character() const { return character_; }

 private:
  TextAnchor(char32_t character, std::string utf8) : character_(character), utf8_(std::move(utf8)) {}
  std::size_t firstReference(std::string_view bytes, std::size_t from, std::size_t limit) const;

  char32_t character_;
  std::string utf8_;
};

// The offset of the first "<!" or "<?" (a comment, CDATA section, DOCTYPE or processing
// instruction: inside those a '<' is no markup) that begins in [from, limit); npos when none.
std::size_t firstDeclaration(std::string_view bytes, std::size_t from, std::size_t limit);

// The offset of the last <row start tag that begins in [from, before); npos when none.
std::size_t lastRowStart(std::string_view bytes, std::size_t from, std::size_t before);

}  // namespace tablinor::spreadsheet::xlsx
