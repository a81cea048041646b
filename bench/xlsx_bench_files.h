// Workbooks for the xlsx benchmarks, written once by openpyxl into /tmp and reused by later runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tablinor::bench {

inline const std::filesystem::path kBenchFolder = "/tmp/tablinor-xlsx-bench";

// Runs the fixed Python program `script` (given the output path as argv[1]) unless `name`
// already exists; returns its path, or an empty path when it could not be written.
inline std::filesystem::path benchWorkbook(const std::string& name, const std::string& script) {
  std::filesystem::create_directories(kBenchFolder);
  const auto path = kBenchFolder / name;
  if (std::filesystem::exists(path)) return path;
  const auto scriptPath = kBenchFolder / (name + ".py");
  if (std::FILE* f = std::fopen(scriptPath.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  const auto temp = kBenchFolder / (name + ".part");
  const std::string command = "/usr/bin/python3 '" + scriptPath.string() + "' '" + temp.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::filesystem::rename(temp, path);
  return path;
}

inline std::filesystem::path smallWorkbook() {
  return benchWorkbook("small.xlsx", R"(import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Summary"
for r in range(1, 21):
    ws.cell(row=r, column=1, value="item %d" % r)
    ws.cell(row=r, column=2, value=r * 1.5)
    ws.cell(row=r, column=3, value=datetime.datetime(2024, 1, r))
wb.create_sheet("Notes")["A1"] = "notes"
wb.save(sys.argv[1])
)");
}

// 100,000 rows of 10 columns, half of them strings (shared), openpyxl write_only.
inline std::filesystem::path bigWorkbook() {
  return benchWorkbook("rows100k.xlsx", R"(import sys, openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Big")
for r in range(100000):
    ws.append(["text %d-%d" % (r, c) if c % 2 == 0 else r * 10 + c for c in range(10)])
wb.save(sys.argv[1])
)");
}

// One sheet of about 50 MB of XML: 97,000 rows of 10 columns, numbers and inline strings.
inline std::filesystem::path fiftyMegabyteSheet() {
  return benchWorkbook("sheet50mb.xlsx", R"(import sys, openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Big")
for r in range(97000):
    ws.append(["text %d-%d" % (r, c) if c % 2 == 0 else r * 10 + c for c in range(10)])
wb.save(sys.argv[1])
)");
}

}  // namespace tablinor::bench
