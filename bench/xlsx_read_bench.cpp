// Reading xlsx: open a workbook and read three cells of its active sheet, as a run does per file.
#include <benchmark/benchmark.h>

#include "spreadsheet/workbook.h"
#include "xlsx_bench_files.h"

using namespace tablinor::spreadsheet;

namespace {

void openAndReadThreeCells(benchmark::State& state, const std::filesystem::path& path) {
  if (path.empty()) {
    state.SkipWithError("the benchmark workbook could not be written (openpyxl missing?)");
    return;
  }
  Application app;
  const std::vector<std::string> cells = {"A1", "B2", "C3"};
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
}

void BM_SmallWorkbookOpenAndThreeCells(benchmark::State& state) {
  openAndReadThreeCells(state, tablinor::bench::smallWorkbook());
}
BENCHMARK(BM_SmallWorkbookOpenAndThreeCells)->Unit(benchmark::kMicrosecond);

void BM_TopOf100kRowsOpenAndThreeCells(benchmark::State& state) {
  openAndReadThreeCells(state, tablinor::bench::bigWorkbook());
}
BENCHMARK(BM_TopOf100kRowsOpenAndThreeCells)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
