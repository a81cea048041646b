// Opening an xls workbook and reading three cells of its active sheet: the work of one file in
// a scan. The workbooks are written once by xlwt into /tmp (xls_bench_files.py beside this file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

void openAndRead(benchmark::State& state, const char* name, std::vector<std::string> cells) {
  const auto path = benchFile(name);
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
