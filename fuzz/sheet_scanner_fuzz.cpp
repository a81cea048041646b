// Differential target for the fast sheet scanner: on the same bytes it must give exactly the
// events expat gives, or hand the document back. The first byte picks the size of the pieces
// the scanner is fed (to put token ends at every place), the second the element event after
// which both readers are stopped (0: none); the rest is the document.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/package/xml_scanner.h"
#include "support/xml_event_log.h"

using namespace tablinor::spreadsheet::package;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = data[0] >= 0xF0 ? std::size_t{64} << 10 : std::size_t{1} + data[0] % 97;
  const std::size_t stopAfter = data[1];
  const std::string document(reinterpret_cast<const char*>(data) + 2, size - 2);

  tablinor::test::XmlEventLog viaExpat(stopAfter);
  XmlParser expat(viaExpat, "sheet");
  auto expected = expat.feed(document, true);

  tablinor::test::XmlEventLog viaScanner(stopAfter);
  XmlParser watched(viaScanner, "sheet");
  FastXmlScanner scanner(viaScanner, watched, chunk, 512);
  std::size_t at = 0;
  auto outcome = scanner.scan([&](char* buffer, std::size_t capacity) -> tablinor::Result<std::size_t> {
    const std::size_t n = std::min(capacity, document.size() - at);
    std::memcpy(buffer, document.data() + at, n);
    at += n;
    return n;
  });
  if (!outcome) __builtin_trap();  // the handler never fails
  if (*outcome == FastXmlScanner::Outcome::HandedBack) return 0;
  if (!expected) __builtin_trap();  // accepted what expat refuses
  const bool scannerStopped = *outcome == FastXmlScanner::Outcome::Stopped;
  const bool expatStopped = *expected == XmlParser::Status::Stopped;
  if (scannerStopped != expatStopped) __builtin_trap();
  if (viaScanner.log() != viaExpat.log()) __builtin_trap();
  return 0;
}
