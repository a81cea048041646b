// One write-back into an xls workbook: open, set one cell's text, save (the whole file
// rewritten through a temporary file), on a small and a ~5 MB file written by xlwt
// (xls_bench_files.py). Peak memory is the process's (getrusage): run one benchmark per process
// (--benchmark_filter) for a figure of that file alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "spreadsheet/workbook.h"
#include "xls_bench_files.h"

namespace {

using tablinor::bench::kXlsBenchFolder;
using tablinor::bench::xlsBenchFile;

void writeBack(benchmark::State& state, const char* name, const char* sheetName, const char* address) {
  const auto source = xlsBenchFile(name);
  const auto target = kXlsBenchFolder / (std::string("written-") + name);
  tablinor::spreadsheet::Application app;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto book = app.open(target);
    if (!book) {
      state.SkipWithError(book.error().reason.c_str());
      return;
    }
    auto sheet = (*book)->worksheet(sheetName);
    if (!sheet || !sheet->setText(address, "書き戻したテキスト")) {
      state.SkipWithError("setText failed");
      return;
    }
    if (auto saved = (*book)->save(); !saved) {
      state.SkipWithError(saved.error().reason.c_str());
      return;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetLabel(std::to_string(std::filesystem::file_size(source)) + " bytes");
}

void BM_SmallWriteBack(benchmark::State& state) { writeBack(state, "small.xls", "Two", "B5"); }
void BM_LargeWriteBack(benchmark::State& state) { writeBack(state, "large.xls", "Data", "C6000"); }

}  // namespace

BENCHMARK(BM_SmallWriteBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeWriteBack)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
