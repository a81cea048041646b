// The regular expressions of a find: PCRE2 (through TextMatcher, JIT-compiled, with its match
// limits) against std::regex in its ECMAScript grammar, over the texts of cells such as a
// folder of forms holds. The choice of PCRE2 rests on these numbers (bench/README.md).
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "extract/text_match.h"

namespace {

const std::vector<std::string>& cellTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i)
      out.push_back(i % 97 == 0 ? "旧社名株式会社 東京支店 No." + std::to_string(i)
                                : "株式会社サンプル 大阪営業所 見積番号 " + std::to_string(i * 37));
    return out;
  }();
  return texts;
}

const char* const kPattern = "旧社名.*No\\.[0-9]+";

void Pcre2(benchmark::State& state) {
  auto matcher =
      tablinor::extract::TextMatcher::make({kPattern, tablinor::extract::MatchMode::RegularExpression, false});
  std::size_t hits = 0;
  for (auto _ : state)
    for (const auto& text : cellTexts()) hits += matcher->matches(text).value();
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(cellTexts().size()));
}
BENCHMARK(Pcre2);

void StdRegexEcmaScript(benchmark::State& state) {
  const std::regex pattern(kPattern, std::regex::ECMAScript);
  std::size_t hits = 0;
  for (auto _ : state)
    for (const auto& text : cellTexts()) hits += std::regex_search(text, pattern);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(cellTexts().size()));
}
BENCHMARK(StdRegexEcmaScript);

}  // namespace

BENCHMARK_MAIN();
