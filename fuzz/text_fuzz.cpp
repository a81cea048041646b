// Feeds arbitrary bytes to the csv/txt reader and writer: the first byte picks comma or tab;
// the rest is the file. Reads the first cells, then writes a text into one of them and saves,
// and reads the saved file back. Any crash, hang or runaway allocation is a finding, and so is a
// saved file whose edited cell does not read back as written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "spreadsheet/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::vector<std::string> addresses = {"A1", "B1", "C2", "A3", "D4", "B7"};
  const bool tabs = data[0] & 1;
  const std::string& target = addresses[(data[0] >> 1) % addresses.size()];
  const auto path = tablinor::fuzz::writeInput(data + 1, size - 1, tabs ? ".txt" : ".csv");
  tablinor::spreadsheet::Application app;
  {
    auto book = app.open(path);
    if (!book) return 0;
    auto sheet = (*book)->activeSheet();
    if (!sheet) return 0;
    (void)sheet->values(addresses);
    if (!sheet->setText(target, "a,\"b\"\n\tc")) return 0;
    if (!(*book)->save()) return 0;
  }
  auto book = app.open(path);
  if (!book) std::abort();
  auto value = (*book)->activeSheet()->value(target);
  if (!value || value->str() != "a,\"b\"\n\tc") std::abort();
  return 0;
}
