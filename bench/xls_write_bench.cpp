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

namespace {

const std::filesystem::path kFolder = "/tmp/tablinor-xls-bench";

std::filesystem::path benchFile(const char* name) {
  if (!std::filesystem::exists(kFolder / "large.xls")) {
    const auto script = std::filesystem::path(__FILE__).parent_path() / "xls_bench_files.py";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + kFolder.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  return kFolder / name;
}

void writeBack(benchmark::State& state, const char* name, const char* sheetName, const char* address) {
  const auto source = benchFile(name);
  const auto target = kFolder / (std::string("written-") + name);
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
