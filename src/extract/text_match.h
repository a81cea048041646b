// How a find decides that a cell's text is a hit, and what a replace makes of it: a plain
// substring (the default), the whole text, or a regular expression (PCRE2), each optionally
// blind to ASCII case and to the full-width and half-width forms of the same character.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tablinor::extract {

enum class MatchMode { Substring, WholeText, RegularExpression };

struct MatchOptions {
  std::string pattern;  // UTF-8; never empty
  MatchMode mode = MatchMode::Substring;
  // ASCII letters without case, and the width forms as one: full-width ASCII (Ａ, ０, ！) as
  // ASCII, the ideographic space as a space, half-width katakana (ｶ, ｶﾞ, ｰ) as full-width.
  bool foldCaseAndWidth = false;
};

// The text with case and width folded as MatchOptions::foldCaseAndWidth says. `origins`, when
// given, gets for each byte of the result the offset in `text` of the character it came from,
// and one more entry: text.size().
std::string foldCaseAndWidth(std::string_view text, std::vector<std::size_t>* origins = nullptr);

class TextMatcher {
 public:
  // Fails for an empty pattern, or a regular expression PCRE2 does not accept (the reason names
  // where).
  static Result<TextMatcher> make(const MatchOptions& options);
  ~TextMatcher();
  TextMatcher(TextMatcher&&) noexcept;
  TextMatcher& operator=(TextMatcher&&) noexcept;

  // Whether `text` is a hit. A regular expression that needs more than a bounded amount of
  // backtracking on one text fails instead of running on (a pattern from a user must never hang
  // the search). Thread-safe: each call has its own match state.
  Result<bool> matches(std::string_view text) const;

  // Whether a text made only of the characters of `alphabet` (ASCII) can be a hit; true where
  // that cannot be told from the pattern (a regular expression). Lets a find pass over the
  // numbers of a sheet without turning each into text when the search text holds a letter.
  bool canMatchWithin(std::string_view alphabet) const;

  // `text` with every match, from the left and not overlapping, replaced by `replacement`
  // (taken literally); the whole text in the WholeText mode.
  Result<std::string> replaced(std::string_view text, std::string_view replacement) const;

 private:
  struct Compiled;
  TextMatcher(MatchOptions options, std::unique_ptr<Compiled> compiled);
  // The next match in `subject` at or after `from`: its [begin, end) bytes; begin npos when none.
  Result<std::pair<std::size_t, std::size_t>> find(std::string_view subject, std::size_t from) const;

  MatchOptions options_;
  std::string foldedPattern_;  // the plain pattern, folded when the options fold
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace tablinor::extract
