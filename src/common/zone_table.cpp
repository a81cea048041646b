#include "common/zone_table.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/file_bytes.h"

namespace tablinor {
namespace {

std::uint32_t bigEndian32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
std::int64_t bigEndian64(std::string_view s, std::size_t at) {
  return static_cast<std::int64_t>((std::uint64_t{bigEndian32(s, at)} << 32) | bigEndian32(s, at + 4));
}

// The offset of a footer (a POSIX TZ rule) that names one zone and no daylight saving time,
// such as "JST-9" or "<+0330>-3:30"; nullopt for any other footer.
std::optional<std::int32_t> fixedFooterOffset(std::string_view rule) {
  std::size_t at = 0;
  if (at < rule.size() && rule[at] == '<') {
    const std::size_t close = rule.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    at = close + 1;
  } else {
    while (at < rule.size() && ((rule[at] >= 'A' && rule[at] <= 'Z') || (rule[at] >= 'a' && rule[at] <= 'z'))) ++at;
    if (at < 3) return std::nullopt;
  }
  int sign = 1;
  if (at < rule.size() && (rule[at] == '+' || rule[at] == '-')) sign = rule[at++] == '-' ? -1 : 1;
  std::int32_t seconds = 0;
  for (const std::int32_t unit : {3600, 60, 1}) {
    if (unit != 3600) {
      if (at == rule.size()) break;
      if (rule[at++] != ':') return std::nullopt;
    }
    const std::size_t digits = at;
    std::int32_t value = 0;
    while (at < rule.size() && at - digits < 3 && rule[at] >= '0' && rule[at] <= '9')
      value = value * 10 + (rule[at++] - '0');
    if (at == digits) return std::nullopt;
    seconds += value * unit;
  }
  if (at != rule.size()) return std::nullopt;
  // POSIX counts west of UTC positive.
  return -sign * seconds;
}

struct Counts {
  std::uint32_t isut, isstd, leap, time, type, chars;
};

std::optional<Counts> countsAt(std::string_view tzif, std::size_t at) {
  if (tzif.size() < at + 44 || tzif.substr(at, 4) != "TZif") return std::nullopt;
  return Counts{bigEndian32(tzif, at + 20), bigEndian32(tzif, at + 24), bigEndian32(tzif, at + 28),
                bigEndian32(tzif, at + 32), bigEndian32(tzif, at + 36), bigEndian32(tzif, at + 40)};
}

std::uint64_t blockBytes(const Counts& c, std::uint64_t timeBytes) {
  return std::uint64_t{c.time} * (timeBytes + 1) + std::uint64_t{c.type} * 6 + c.chars +
         std::uint64_t{c.leap} * (timeBytes + 4) + c.isstd + c.isut;
}

// Where glibc looks for the zone: TZ's file (a leading ":" dropped; a relative name under
// TZDIR), else /etc/localtime. An empty TZ means UTC, which localtime_r then decides.
std::optional<std::string> zoneFilePath() {
  const char* tz = std::getenv("TZ");
  if (!tz) return std::string("/etc/localtime");
  std::string_view name = tz;
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') return std::string(name);
  const char* dir = std::getenv("TZDIR");
  return std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
}

}  // namespace

std::optional<ZoneTable> ZoneTable::parse(std::string_view tzif) {
  const auto first = countsAt(tzif, 0);
  if (!first || tzif[4] < '2') return std::nullopt;
  const std::uint64_t second = 44 + blockBytes(*first, 4);
  if (second > tzif.size()) return std::nullopt;
  const auto c = countsAt(tzif, static_cast<std::size_t>(second));
  if (!c || c->leap != 0 || c->type == 0 || c->type > 256) return std::nullopt;
  const std::uint64_t data = second + 44;
  const std::uint64_t footer = data + blockBytes(*c, 8);
  if (footer >= tzif.size() || tzif[static_cast<std::size_t>(footer)] != '\n') return std::nullopt;

  ZoneTable table;
  const auto times = static_cast<std::size_t>(data), indices = times + std::size_t{c->time} * 8,
             types = indices + c->time;
  table.transitions_.reserve(c->time);
  table.offsets_.reserve(c->time);
  for (std::size_t i = 0; i < c->time; ++i) {
    const std::int64_t t = bigEndian64(tzif, times + i * 8);
    const auto type = static_cast<unsigned char>(tzif[indices + i]);
    if (type >= c->type || (i > 0 && t <= table.transitions_.back())) return std::nullopt;
    table.transitions_.push_back(t);
    table.offsets_.push_back(static_cast<std::int32_t>(bigEndian32(tzif, types + std::size_t{type} * 6)));
  }
  const std::string_view rest = tzif.substr(static_cast<std::size_t>(footer) + 1);
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  table.fixedAfter_ = fixedFooterOffset(rest.substr(0, end));
  return table;
}

std::optional<std::int32_t> ZoneTable::offsetAt(std::int64_t t) const {
  // Before the first transition glibc takes a type of its own choosing: localtime_r decides.
  if (!transitions_.empty() && t < transitions_.front()) return std::nullopt;
  const auto next = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  if (next != transitions_.end()) return offsets_[static_cast<std::size_t>(next - transitions_.begin()) - 1];
  return fixedAfter_;
}

const ZoneTable* processZoneTable() {
  static const std::optional<ZoneTable> zone = []() -> std::optional<ZoneTable> {
    const auto path = zoneFilePath();
    if (!path) return std::nullopt;
    auto bytes = readWholeFile(*path, std::size_t{1} << 20);
    if (!bytes) return std::nullopt;
    return ZoneTable::parse(*bytes);
  }();
  return zone ? &*zone : nullptr;
}

}  // namespace tablinor
