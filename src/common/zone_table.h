// Local time without the C library's time-zone lock: glibc's localtime_r takes one process-wide
// lock on every call, which threads listing many files queued on. The zone's TZif file (the one
// TZ names, else /etc/localtime, as glibc chooses) is read once per process; a time its table or
// its fixed-offset rule decides is converted here, to exactly what localtime_r gives. Anything
// else — TZ as a rule rather than a file, a zone with leap seconds, a time outside the table
// under a rule with daylight saving time — is left to localtime_r.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tablinor {

class ZoneTable {
 public:
  // The zone of TZif data (RFC 8536, version 2 or later), or nullopt when it is not understood.
  static std::optional<ZoneTable> parse(std::string_view tzif);

  // Seconds east of UTC at `t` (seconds since 1970 UTC), when this table decides them.
  std::optional<std::int32_t> offsetAt(std::int64_t t) const;

 private:
  std::vector<std::int64_t> transitions_;   // ascending
  std::vector<std::int32_t> offsets_;       // the offset from each transition on
  std::optional<std::int32_t> fixedAfter_;  // the footer's offset, when it has no daylight saving time
};

// The zone of the process (TZ as at the first call), or null when localtime_r must decide.
const ZoneTable* processZoneTable();

}  // namespace tablinor
