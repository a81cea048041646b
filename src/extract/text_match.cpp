#include "extract/text_match.h"

#include "common/utf8.h"
#include "extract/libpcre2_on_demand.h"

namespace tablinor::extract {
// PCRE2 is opened on the first regular expression (TextMatcher::make requires it).
using namespace libpcre2_on_demand;

namespace {

// Backtracking steps and nesting a regular expression may take on one text: far above what a
// sensible pattern needs on a cell (at most 32,767 characters), far below a hang.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

// Full-width katakana for the half-width forms U+FF66 to U+FF9D (ｦ to ﾝ), in that order.
constexpr char16_t kFullWidthKana[] = {
    0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6,
    0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE,
    0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3};

// The kana that a following half-width (semi-)voiced sound mark turns into one character.
bool takesVoicedMark(char32_t kana) {
  return kana == 0x30A6 || (kana >= 0x30AB && kana <= 0x30C2 && kana % 2 == 1) ||
         (kana >= 0x30C4 && kana <= 0x30C8 && kana % 2 == 0) || (kana >= 0x30CF && kana <= 0x30DB && kana % 3 == 0);
}
bool takesSemiVoicedMark(char32_t kana) { return kana >= 0x30CF && kana <= 0x30DB && kana % 3 == 0; }

// One character of a text in the folded form; `next` is the character after it (0 at the end),
// which a half-width sound mark may join. Sets `joined` when it did.
char32_t widthFolded(char32_t c, char32_t next, bool& joined) {
  joined = false;
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFF01 + 0x21;
  if (c == 0x3000) return U' ';
  if (c >= 0xFF61 && c <= 0xFF65) {
    static constexpr char16_t kPunctuation[] = {0x3002, 0x300C, 0x300D, 0x3001, 0x30FB};
    return kPunctuation[c - 0xFF61];
  }
  if (c >= 0xFF66 && c <= 0xFF9D) {
    const char32_t kana = kFullWidthKana[c - 0xFF66];
    if (next == 0xFF9E && takesVoicedMark(kana)) {
      joined = true;
      return kana == 0x30A6 ? 0x30F4 : kana + 1;
    }
    if (next == 0xFF9F && takesSemiVoicedMark(kana)) {
      joined = true;
      return kana + 2;
    }
    return kana;
  }
  if (c == 0xFF9E) return 0x309B;
  if (c == 0xFF9F) return 0x309C;
  return c;
}

// Walks the characters of `text` (a byte that is no UTF-8 stands for itself) with the folded
// form of each: `emit(folded, begin)` where `begin` is the first byte of its source.
template <class Emit>
void foldEach(std::string_view text, Emit emit) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto here = utf8::decodeAt(text, at);
    if (!here) {
      emit(static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(text[at])), at, true);
      ++at;
      continue;
    }
    std::size_t length = here->length;
    char32_t next = 0;
    std::size_t nextLength = 0;
    if (at + length < text.size())
      if (const auto after = utf8::decodeAt(text, at + length)) {
        next = after->character;
        nextLength = after->length;
      }
    bool joined = false;
    const char32_t folded = widthFolded(here->character, next, joined);
    if (joined) length += nextLength;
    emit(folded, at, false);
    at += length;
  }
}

}  // namespace

std::string foldCaseAndWidth(std::string_view text, std::vector<std::size_t>* origins) {
  std::string out;
  out.reserve(text.size());
  if (origins) origins->clear();
  foldEach(text, [&](char32_t c, std::size_t begin, bool rawByte) {
    const std::size_t before = out.size();
    if (rawByte) out += text[begin];
    else if (c >= U'A' && c <= U'Z') out += static_cast<char>(c - U'A' + U'a');
    else utf8::append(out, c);
    if (origins) origins->insert(origins->end(), out.size() - before, begin);
  });
  if (origins) origins->push_back(text.size());
  return out;
}

namespace {

// A regular expression's pattern with the width forms of its literal characters folded, so that
// it meets a folded text: a full-width letter or digit as ASCII, other full-width ASCII as that
// character escaped (a full-width "（" stays a literal, never a group), the ideographic space as
// an escaped space, half-width katakana as full-width. ASCII is left alone (escapes such as \D
// keep their meaning); case is the engine's caseless mode.
std::string widthFoldedPattern(std::string_view pattern) {
  std::string out;
  foldEach(pattern, [&](char32_t c, std::size_t begin, bool rawByte) {
    if (rawByte) {
      out += pattern[begin];
      return;
    }
    const bool wasWide = static_cast<unsigned char>(pattern[begin]) >= 0x80;
    if (wasWide && c < 0x80) {
      const bool alphanumeric = (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
      if (!alphanumeric) out += '\\';
      out += static_cast<char>(c);
      return;
    }
    utf8::append(out, c);
  });
  return out;
}

}  // namespace

struct TextMatcher::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

TextMatcher::TextMatcher(MatchOptions options, std::unique_ptr<Compiled> compiled)
    : options_(std::move(options)), compiled_(std::move(compiled)) {
  if (options_.mode != MatchMode::RegularExpression)
    foldedPattern_ = options_.foldCaseAndWidth ? foldCaseAndWidth(options_.pattern) : options_.pattern;
}
TextMatcher::~TextMatcher() = default;
TextMatcher::TextMatcher(TextMatcher&&) noexcept = default;
TextMatcher& TextMatcher::operator=(TextMatcher&&) noexcept = default;

Result<TextMatcher> TextMatcher::make(const MatchOptions& options) {
  if (options.pattern.empty()) return makeError(ErrorCode::BadAddress, "the search text is empty");
  if (options.mode != MatchMode::RegularExpression) return TextMatcher(options, nullptr);
  if (auto loaded = libpcre2_on_demand::require(); !loaded) return loaded.error();
  auto compiled = std::make_unique<Compiled>();
  const std::string pattern = options.foldCaseAndWidth ? widthFoldedPattern(options.pattern) : options.pattern;
  std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (options.foldCaseAndWidth) flags |= PCRE2_CASELESS;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errorCode,
                                 &errorOffset, nullptr);
  if (!compiled->code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof message);
    return makeError(ErrorCode::BadAddress,
                     "the regular expression is not valid: " + std::string(reinterpret_cast<const char*>(message)) +
                         " (at byte " + std::to_string(errorOffset + 1) + ")");
  }
  // JIT where the machine has it; the interpreter otherwise. Both obey the match limit.
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
  compiled->context = pcre2_match_context_create(nullptr);
  if (!compiled->context) return makeError(ErrorCode::TooLarge, "no memory for the regular expression");
  pcre2_set_match_limit(compiled->context, kMatchLimit);
  pcre2_set_depth_limit(compiled->context, kDepthLimit);
  return TextMatcher(options, std::move(compiled));
}

Result<std::pair<std::size_t, std::size_t>> TextMatcher::find(std::string_view subject, std::size_t from) const {
  constexpr auto kNone = std::pair<std::size_t, std::size_t>{std::string_view::npos, std::string_view::npos};
  switch (options_.mode) {
    case MatchMode::Substring: {
      const std::size_t at = subject.find(foldedPattern_, from);
      if (at == std::string_view::npos) return kNone;
      return std::pair{at, at + foldedPattern_.size()};
    }
    case MatchMode::WholeText:
      if (from == 0 && subject == foldedPattern_) return std::pair<std::size_t, std::size_t>{0, subject.size()};
      return kNone;
    case MatchMode::RegularExpression: break;
  }
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), pcre2_match_data_free);
  if (!data) return makeError(ErrorCode::TooLarge, "no memory for the regular expression");
  const int found = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                                data.get(), compiled_->context);
  if (found == PCRE2_ERROR_NOMATCH) return kNone;
  if (found < 0) {
    if (found == PCRE2_ERROR_MATCHLIMIT || found == PCRE2_ERROR_DEPTHLIMIT || found == PCRE2_ERROR_JIT_STACKLIMIT ||
        found == PCRE2_ERROR_HEAPLIMIT)
      return makeError(ErrorCode::TooLarge, "the regular expression needs too many steps on this text");
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(found, message, sizeof message);
    return makeError(ErrorCode::Refused,
                     "the regular expression failed: " + std::string(reinterpret_cast<const char*>(message)));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  return std::pair<std::size_t, std::size_t>{ovector[0], ovector[1]};
}

bool TextMatcher::canMatchWithin(std::string_view alphabet) const {
  if (options_.mode == MatchMode::RegularExpression) return true;
  const std::string allowed = options_.foldCaseAndWidth ? foldCaseAndWidth(alphabet) : std::string(alphabet);
  return foldedPattern_.find_first_not_of(allowed) == std::string::npos;
}

Result<bool> TextMatcher::matches(std::string_view text) const {
  auto found = options_.foldCaseAndWidth ? find(foldCaseAndWidth(text), 0) : find(text, 0);
  if (!found) return found.error();
  return found->first != std::string_view::npos;
}

Result<std::string> TextMatcher::replaced(std::string_view text, std::string_view replacement) const {
  std::vector<std::size_t> origins;
  const std::string folded = options_.foldCaseAndWidth ? foldCaseAndWidth(text, &origins) : std::string();
  const std::string_view subject = options_.foldCaseAndWidth ? std::string_view(folded) : text;
  auto original = [&](std::size_t at) { return options_.foldCaseAndWidth ? origins[at] : at; };
  std::string out;
  std::size_t copied = 0;  // in `text`
  std::size_t from = 0;    // in `subject`
  while (from <= subject.size()) {
    auto found = find(subject, from);
    if (!found) return found.error();
    const auto [begin, end] = *found;
    if (begin == std::string_view::npos) break;
    out.append(text.substr(copied, original(begin) - copied));
    out.append(replacement);
    copied = original(end);
    if (end > begin) {
      from = end;
      continue;
    }
    // An empty match: the next search starts one character on, that character kept.
    if (end >= subject.size()) break;
    std::size_t step = 1;
    while (end + step < subject.size() && (static_cast<unsigned char>(subject[end + step]) & 0xC0) == 0x80) ++step;
    from = end + step;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tablinor::extract
