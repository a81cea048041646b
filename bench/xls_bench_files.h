// Shared by the xls benchmarks: the files they read and write, written once by
// xls_bench_files.py (xlwt) into a folder of /tmp.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tablinor::bench {

inline const std::filesystem::path kXlsBenchFolder = "/tmp/tablinor-xls-bench";

// The path of benchmark file `name`, writing the set first when it is missing; empty when the
// generator failed.
inline std::filesystem::path xlsBenchFile(const char* name) {
  if (!std::filesystem::exists(kXlsBenchFolder / "large.xls")) {
    const auto script = std::filesystem::path(__FILE__).parent_path() / "xls_bench_files.py";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + kXlsBenchFolder.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  return kXlsBenchFolder / name;
}

}  // namespace tablinor::bench
