// The XML wall: one pass over a large and a small sheet part held in memory, with handlers that
// do nothing, by expat (XmlParser) and by the fast scanner; bytes per second of sheet XML.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"
#include "spreadsheet/package/zip_archive.h"
#include "spreadsheet/xlsx/package.h"
#include "xlsx_bench_files.h"

using namespace tablinor::spreadsheet::package;

namespace {

class Nothing final : public XmlHandler {
 public:
  void startElement(const XmlName&, const char**) override {}
  void endElement(const XmlName&) override {}
};

const std::string& sheetPart(const std::filesystem::path& file) {
  static std::map<std::filesystem::path, std::string> parts;
  auto& part = parts[file];
  if (part.empty()) {
    auto zip = ZipArchive::open(file);
    auto package = tablinor::spreadsheet::xlsx::readPackage(*zip);
    auto bytes = zip->readAll(*zip->locate(package->sheets.front().part), kMaxSheetBytes);
    part = std::move(*bytes);
  }
  return part;
}

void expatPass(benchmark::State& state, const std::string& part) {
  for (auto _ : state) {
    Nothing handler;
    XmlParser parser(handler, "sheet");
    auto status = parser.feed(part, true);
    if (!status) state.SkipWithError(status.error().reason.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * part.size()));
}

void scannerPass(benchmark::State& state, const std::string& part) {
  for (auto _ : state) {
    Nothing handler;
    XmlParser watched(handler, "sheet");
    FastXmlScanner scanner(handler, watched);
    std::size_t at = 0;
    auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) -> tablinor::Result<std::size_t> {
      const std::size_t n = std::min(capacity, part.size() - at);
      std::memcpy(buffer, part.data() + at, n);
      at += n;
      return n;
    });
    if (!outcome || *outcome != FastXmlScanner::Outcome::Done) state.SkipWithError("the scanner handed the part back");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * part.size()));
}

void BM_ExpatBigSheet(benchmark::State& state) { expatPass(state, sheetPart(tablinor::bench::bigWorkbook())); }
void BM_ScannerBigSheet(benchmark::State& state) { scannerPass(state, sheetPart(tablinor::bench::bigWorkbook())); }
void BM_ExpatSmallSheet(benchmark::State& state) { expatPass(state, sheetPart(tablinor::bench::smallWorkbook())); }
void BM_ScannerSmallSheet(benchmark::State& state) { scannerPass(state, sheetPart(tablinor::bench::smallWorkbook())); }

}  // namespace

BENCHMARK(BM_ExpatBigSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScannerBigSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatSmallSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScannerSmallSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
