// Whole-process reader for the comparison benchmark: opens every file named on standard input
// and reads the given cells of its active sheet, printing one line per file. The same work as
// the xlrd and openpyxl scripts beside it.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/console.h"
#include "spreadsheet/workbook.h"

using namespace tablinor::spreadsheet;

int main(int argc, char** argv) {
  tablinor::pinTimeZone();  // as the programs do
  std::vector<std::string> cells(argv + 1, argv + argc);
  if (cells.empty()) cells = {"A1", "B2", "C3"};
  Application app;
  std::string path;
  size_t files = 0, failed = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::getline(std::cin, path)) {
    ++files;
    auto book = app.open(path);
    if (!book) {
      ++failed;
      continue;
    }
    auto sheet = (*book)->activeSheet();
    if (!sheet) continue;
    std::string line;
    for (auto& value : sheet->values(cells)) {
      line += value ? textOf(*value).value_or("") : "";
      line += '\t';
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "tablinor: %zu files (%zu failed) in %.1f ms: %.3f ms per file (in process)\n", files, failed,
               ms, files ? ms / files : 0.0);
  return 0;
}
