// Shared by the fuzz targets: the engine opens files by path, so each input is written to one
// reusable file in memory-backed storage and opened from there.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tablinor::fuzz {

inline std::filesystem::path writeInput(const std::uint8_t* data, std::size_t size, const char* ext) {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    return base / ("tablinor-fuzz-" + std::to_string(::getpid()));
  }();
  std::filesystem::create_directories(dir);
  auto path = dir / (std::string("input") + ext);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

}  // namespace tablinor::fuzz
