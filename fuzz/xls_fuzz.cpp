// Feeds arbitrary bytes to the xls reader as a file: open, list the sheets, read the first cells
// of every worksheet. Any crash, hang or runaway allocation is a finding.
#include <cstdint>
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
  for (const auto& name : (*book)->worksheets()) {
    auto sheet = (*book)->worksheet(name);
    if (sheet) (void)sheet->values(addresses);
  }
  return 0;
}
