// Opening an xls workbook and reading three cells of its active sheet: the work of one file in
// a scan. The workbooks are written once by xlwt into /tmp (xls_bench_files.py beside this file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "spreadsheet/workbook.h"
#include "xls_bench_files.h"

namespace {

using tablinor::bench::xlsBenchFile;

void openAndRead(benchmark::State& state, const char* name, std::vector<std::string> cells) {
  const auto path = xlsBenchFile(name);
  tablinor::spreadsheet::Application app;
  for (auto _ : state) {
    auto book = app.open(path);
    if (!book) {
      state.SkipWithError(book.error().reason.c_str());
      return;
    }
    auto sheet = (*book)->activeSheet();
    auto values = sheet->values(cells);
    benchmark::DoNotOptimize(values);
  }
  state.SetLabel(std::to_string(std::filesystem::file_size(path)) + " bytes");
}

void BM_SmallThreeCells(benchmark::State& state) { openAndRead(state, "small.xls", {"A1", "B2", "C3"}); }
void BM_LargeThreeCells(benchmark::State& state) { openAndRead(state, "large.xls", {"A1", "B2", "C3"}); }
void BM_LargeLastRow(benchmark::State& state) { openAndRead(state, "large.xls", {"A13000", "J13000"}); }

}  // namespace

BENCHMARK(BM_SmallThreeCells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeThreeCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeLastRow)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
