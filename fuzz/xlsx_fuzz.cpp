// Opens each input as an .xlsx file through the public engine and reads the first cells of every
// worksheet: whatever the bytes, the engine must fail cleanly or give values.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "spreadsheet/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> cells = {"A1", "B1", "C2", "A3", "J20", "B100"};
  const auto path = tablinor::fuzz::writeInput(data, size, ".xlsx");
  tablinor::spreadsheet::Application app;
  auto book = app.open(path);
  if (!book) return 0;
  (void)(*book)->activeSheet();
  for (const auto& name : (*book)->worksheets()) {
    auto sheet = (*book)->worksheet(name);
    if (sheet) (void)sheet->values(cells);
  }
  return 0;
}
