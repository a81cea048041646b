// Feeds arbitrary bytes to the xls reader and writer as a file: open, list the sheets, read the
// first cells of every worksheet and visit all its cells (which renders every formula's
// tokens), then write a text into the first worksheet, save, and open the result again. Any crash, hang or runaway
// allocation is a finding, and so is a saved file that no longer opens.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "spreadsheet/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> addresses = [] {
    std::vector<std::string> a;
    for (int r = 1; r <= 8; ++r)
      for (char c = 'A'; c <= 'F'; ++c) a.push_back(c + std::to_string(r));
    a.push_back("IV65536");
    return a;
  }();
  const auto path = tablinor::fuzz::writeInput(data, size, ".xls");
  tablinor::spreadsheet::Application app;
  auto book = app.open(path);
  if (!book) return 0;
  (void)(*book)->activeSheet();
  const auto names = (*book)->worksheets();
  for (const auto& name : names) {
    auto sheet = (*book)->worksheet(name);
    if (!sheet) continue;
    (void)sheet->values(addresses);
    // A visit renders every formula's tokens to text.
    (void)sheet->visitCells([](const tablinor::spreadsheet::SheetCell&) { return true; });
  }
  if (names.empty()) return 0;
  auto sheet = (*book)->worksheet(names.front());
  if (!sheet || !sheet->setText("B2", "fuzz 文字") || !sheet->setText("D40", "")) return 0;
  if (!(*book)->save()) return 0;
  (*book)->close();
  auto again = app.open(path);
  if (!again) std::abort();  // the save wrote a file that cannot be read
  return 0;
}
