// The zip directory reader on its own: whatever the bytes, opening fails with a reason or gives
// entries, and every entry reads whole or in chunks (the inflater thread's way included) or
// fails with a reason, never past the bytes given.
#include <cstdint>
#include <string>

#include "spreadsheet/package/zip_archive.h"

using namespace tablinor::spreadsheet::package;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto zip = ZipArchive::fromBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!zip) {
    if (zip.error().reason.empty()) __builtin_trap();
    return 0;
  }
  constexpr std::uint64_t kCeiling = std::uint64_t{16} << 20;
  for (std::size_t i = 0; i < zip->entryCount() && i < 64; ++i) {
    auto whole = zip->readAll(i, kCeiling);
    auto stream = ZipEntryStream::open(*zip, i, kCeiling, EntryReading{0, InflateRings{2, 512, 2, 1024}});
    if (!stream) continue;
    char buffer[700];
    std::string piped;
    for (;;) {
      auto n = stream->read(buffer, sizeof buffer);
      if (!n) break;
      if (*n == 0) {
        // Both ways give the same bytes of an entry that reads.
        if (whole && *whole != piped) __builtin_trap();
        break;
      }
      piped.append(buffer, *n);
    }
  }
  return 0;
}
