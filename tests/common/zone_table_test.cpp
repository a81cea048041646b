// Local time without the C library's lock: every time the zone table decides is what glibc's
// localtime_r gives, around every transition of zones with and without daylight saving time, and
// the listing's time column says so for a process run under TZ.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/folder_listing.h"
#include "common/zone_table.h"
#include "support/cli_process.h"
#include "support/test_support.h"

using namespace tablinor;

namespace {

const std::filesystem::path kZoneInfo = "/usr/share/zoneinfo";

// TZ set for the calls of one test, and set back after.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& value) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", value.c_str(), 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::string fields(const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

TEST(ZoneTable, DecidesWhatLocaltimeGivesAroundEveryTransition) {
  const char* zones[] = {"Europe/Berlin",     "Asia/Tokyo",     "America/New_York", "Australia/Lord_Howe",
                         "Asia/Kolkata",      "Asia/Kathmandu", "America/St_Johns", "Pacific/Chatham",
                         "America/Sao_Paulo", "Etc/UTC"};
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    const auto file = kZoneInfo / zone;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not installed (tzdata)";
    const auto table = ZoneTable::parse(test::readFile(file));
    ASSERT_TRUE(table);
    const ScopedTz tz(std::string(":") + file.string());
    // Every second around a transition and a step through 1900..2100 that hits every hour and
    // every weekday; a transition shows as an offset that differs from the time before.
    std::vector<std::int64_t> times;
    std::optional<std::int32_t> before;
    for (std::int64_t t = -2208988800; t < 4102444800; t += 86400 * 3 + 3607) {
      times.push_back(t);
      const auto offset = table->offsetAt(t);
      if (before && offset && *offset != *before)
        for (std::int64_t back = t - 86400 * 3 - 3607; back <= t; back += 1800)
          for (const std::int64_t near : {back - 1, back, back + 1}) times.push_back(near);
      before = offset;
    }
    std::size_t decided = 0, modern = 0;
    for (const std::int64_t t : times) {
      const auto offset = table->offsetAt(t);
      const bool isModern = t >= 0 && t < 2114380800;  // 1970..2037: the table covers all of it
      modern += isModern;
      if (!offset) {
        EXPECT_FALSE(isModern) << t;
        continue;
      }
      ++decided;
      const std::time_t at = static_cast<std::time_t>(t), shifted = static_cast<std::time_t>(t + *offset);
      std::tm local{}, utc{};
      ASSERT_TRUE(::localtime_r(&at, &local));
      ASSERT_TRUE(::gmtime_r(&shifted, &utc));
      ASSERT_EQ(fields(utc), fields(local)) << "at " << t;
      ASSERT_EQ(*offset, local.tm_gmtoff) << "at " << t;
    }
    EXPECT_GE(decided, modern);
  }
}

TEST(ZoneTable, RefusesWhatItDoesNotUnderstand) {
  const std::string berlin = test::readFile(kZoneInfo / "Europe/Berlin");
  const struct {
    const char* what;
    std::string tzif;
  } cases[] = {
      {"empty", ""},
      {"not TZif", "TZxf" + berlin.substr(4)},
      {"version 1 only", berlin.substr(0, 4) + '\0' + berlin.substr(5)},
      {"cut in its 64-bit data", berlin.substr(0, berlin.size() - 200)},
      {"cut before its footer's end", berlin.substr(0, berlin.size() - 1)},
  };
  for (const auto& c : cases) EXPECT_FALSE(ZoneTable::parse(c.tzif)) << c.what;
}

// The process's own zone, whatever it is, through localTime: the calendar arithmetic of the
// conversion from year 1 to 9999.
TEST(ZoneTable, LocalTimeMatchesLocaltimeOverTheCalendar) {
  for (std::int64_t t = -62135596800; t < 253402300799; t += 86400 * 17 + 3599) {
    const auto ours = localTime(t);
    ASSERT_TRUE(ours);
    const std::time_t at = static_cast<std::time_t>(t);
    std::tm local{};
    ASSERT_TRUE(::localtime_r(&at, &local));
    ASSERT_EQ(ours->year, local.tm_year + 1900) << t;
    ASSERT_EQ(ours->month, local.tm_mon + 1) << t;
    ASSERT_EQ(ours->day, local.tm_mday) << t;
    ASSERT_EQ(ours->hour, local.tm_hour) << t;
    ASSERT_EQ(ours->minute, local.tm_min) << t;
    ASSERT_EQ(ours->second, local.tm_sec) << t;
  }
}

#ifdef TABLINOR_CLI
// The time column of files whose modification times straddle the changes to and from summer
// time in 2024, listed under TZ as a zone name, as a zone file, and in a zone without them
// (expected texts from `date -d @T`).
TEST(ZoneTable, TheListingsTimeColumnFollowsTzAcrossSummerTime) {
  if (!std::filesystem::exists(kZoneInfo / "Europe/Berlin")) GTEST_SKIP() << "tzdata is not installed";
  test::TempDir dir;
  const std::int64_t times[] = {1711846799, 1711846800, 1729990799, 1729990800, 0, 4102444800};
  for (std::size_t i = 0; i < std::size(times); ++i) {
    const auto file = dir / ("f" + std::to_string(i) + ".dat");
    test::writeFile(file, "x");
    const timespec when[2] = {{static_cast<std::time_t>(times[i]), 0}, {static_cast<std::time_t>(times[i]), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), when, 0), 0);
  }
  const struct {
    const char* tz;
    std::vector<std::string> texts;
  } cases[] = {
      {"Europe/Berlin",
       {"2024/03/31 01:59:59", "2024/03/31 03:00:00", "2024/10/27 02:59:59", "2024/10/27 02:00:00",
        "1970/01/01 01:00:00", "2100/01/01 01:00:00"}},
      {":/usr/share/zoneinfo/Europe/Berlin",
       {"2024/03/31 01:59:59", "2024/03/31 03:00:00", "2024/10/27 02:59:59", "2024/10/27 02:00:00",
        "1970/01/01 01:00:00", "2100/01/01 01:00:00"}},
      {"Asia/Tokyo",
       {"2024/03/31 09:59:59", "2024/03/31 10:00:00", "2024/10/27 09:59:59", "2024/10/27 10:00:00",
        "1970/01/01 09:00:00", "2100/01/01 09:00:00"}},
      {"CET-1CEST,M3.5.0,M10.5.0/3",
       {"2024/03/31 01:59:59", "2024/03/31 03:00:00", "2024/10/27 02:59:59", "2024/10/27 02:00:00",
        "1970/01/01 01:00:00", "2100/01/01 01:00:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    test::TempDir home;
    test::CliProcess cli({"--details", "-e", "dat", dir.path().string()}, home.path(), {{"TZ", c.tz}});
    ASSERT_EQ(cli.finish(), 0) << cli.err;
    for (std::size_t i = 0; i < std::size(times); ++i)
      EXPECT_NE(cli.out.find("f" + std::to_string(i) + ".dat,dat," + c.texts[i]), std::string::npos)
          << "f" << i << " in:\n"
          << cli.out;
  }
}
#endif
