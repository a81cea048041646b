// Writing back into xlsx: one text into a small workbook, and one into a sheet of about 50 MB
// (the whole part is inflated, spliced and deflated again). Each iteration works on a fresh
// copy; peak memory is the process's high-water mark (getrusage) after the benchmark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "spreadsheet/workbook.h"
#include "xlsx_bench_files.h"

using namespace tablinor::spreadsheet;

namespace {

void writeOneCell(benchmark::State& state, const std::filesystem::path& source) {
  if (source.empty()) {
    state.SkipWithError("the benchmark workbook could not be written (openpyxl missing?)");
    return;
  }
  const auto copy = tablinor::bench::kBenchFolder / ("written-" + source.filename().string());
  Application app;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto book = app.open(copy);
    if (!book) {
      state.SkipWithError(book.error().reason.c_str());
      return;
    }
    auto sheet = (*book)->activeSheet();
    if (auto set = sheet->setText("B2", "written back"); !set) {
      state.SkipWithError(set.error().reason.c_str());
      return;
    }
    if (auto saved = (*book)->save(); !saved) {
      state.SkipWithError(saved.error().reason.c_str());
      return;
    }
  }
  std::filesystem::remove(copy);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SmallWorkbookWriteOneCell(benchmark::State& state) { writeOneCell(state, tablinor::bench::smallWorkbook()); }
BENCHMARK(BM_SmallWorkbookWriteOneCell)->Unit(benchmark::kMillisecond);

void BM_FiftyMegabyteSheetWriteOneCell(benchmark::State& state) {
  writeOneCell(state, tablinor::bench::fiftyMegabyteSheet());
}
BENCHMARK(BM_FiftyMegabyteSheetWriteOneCell)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
