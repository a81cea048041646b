#include "common/folder_listing.h"

#include "common/cp932.h"
#include "common/utf8.h"
#include "common/zone_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

namespace tablinor {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Simple upper-case mappings of the whole Basic Multilingual Plane, independent of the user's
// locale; ASCII alone where the C.UTF-8 locale is missing.
char16_t upperCodeUnit(char16_t unit) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (unit >= u'a' && unit <= u'z') return static_cast<char16_t>(unit - 32);
  if (unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF) || utf8 == static_cast<locale_t>(0)) return unit;
  const wint_t upper = ::towupper_l(unit, utf8);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

// The name as NTFS compares it: UTF-16 code units, each upper-cased. A byte that is not part of
// well-formed UTF-8 becomes the lone surrogate 0xDC00 + byte, so every name still has a key.
std::u16string folderKey(std::string_view name) {
  std::u16string key;
  key.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto decoded = utf8::decodeAt(name, i);
    if (!decoded) {
      key.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[i])));
      ++i;
      continue;
    }
    if (decoded->character >= 0x10000) utf8::appendUtf16(key, decoded->character);
    else key.push_back(upperCodeUnit(static_cast<char16_t>(decoded->character)));
    i += decoded->length;
  }
  return key;
}

Error systemError(const std::string& what, int err) {
  return makeError(err == ENOENT || err == ENOTDIR ? ErrorCode::NotFound : ErrorCode::Io,
                   what + ": " + std::strerror(err));
}

}  // namespace

Result<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return systemError("cannot list the folder " + folder.string(), errno);
  const int fd = ::dirfd(dir.get());

  std::vector<FolderEntry> entries;
  while (true) {
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (!item) {
      if (errno != 0) return systemError("cannot list the folder " + folder.string(), errno);
      break;
    }
    const char* name = item->d_name;
    if (name[0] == '.') continue;  // ".", ".." and hidden entries

    FolderEntry entry{name, false, item->d_type == DT_LNK};
    if (item->d_type == DT_DIR) {
      entry.isFolder = true;
    } else if (item->d_type != DT_REG) {
      // A link, or a file system that does not tell the kind: look at the entry itself.
      struct stat st {};
      if (::fstatat(fd, name, &st, 0) == 0) {
        if (S_ISDIR(st.st_mode)) entry.isFolder = true;
        else if (!S_ISREG(st.st_mode)) continue;
      } else {
        const int err = errno;
        struct stat own {};
        const bool entryExists = ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
        if (!entryExists && err == ENOENT) continue;  // gone since readdir
        if (!(entryExists && S_ISLNK(own.st_mode) && (err == ENOENT || err == ELOOP)))
          return systemError("cannot read the kind of " + (folder / name).string(), err);
        entry.isSymlink = true;  // a link whose target is missing: listed as a file
      }
    }
    // Excel's owner files ("~$Book.xlsx", beside a workbook it has open) are hidden files on
    // Windows, so they are never listed there either.
    if (!entry.isFolder && entry.name.starts_with("~$")) continue;
    entries.push_back(std::move(entry));
  }

  // Sort by precomputed keys: the comparison would otherwise re-encode each name many times.
  std::vector<std::u16string> keys;
  keys.reserve(entries.size());
  // By the name as text (cp932::fileNameText), so that CP932 names sort where Windows has them.
  for (const auto& entry : entries) keys.push_back(folderKey(cp932::fileNameText(entry.name)));
  // The first four code units packed in order decide most comparisons without reading the keys.
  // A name holds no NUL, so a key that ends within them (padded with 0) sorts before its longer
  // namesakes, as the full comparison has it.
  struct Sorted {
    std::uint64_t prefix;
    std::size_t index;
  };
  std::vector<Sorted> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::uint64_t prefix = 0;
    for (std::size_t unit = 0; unit < 4; ++unit) prefix = prefix << 16 | (unit < keys[i].size() ? keys[i][unit] : 0);
    order[i] = {prefix, i};
  }
  std::sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (const int byKey = keys[a.index].compare(keys[b.index]); byKey != 0) return byKey < 0;
    return entries[a.index].name < entries[b.index].name;
  });
  std::vector<FolderEntry> sorted;
  sorted.reserve(entries.size());
  for (const Sorted& item : order) sorted.push_back(std::move(entries[item.index]));
  return sorted;
}

Result<std::filesystem::path> resolvedPath(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return makeError(ErrorCode::NotFound, "cannot resolve " + path.string() + ": " + ec.message());
  return real;
}

std::optional<std::int64_t> modificationTime(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

namespace {

// The calendar time `seconds` after 1970-01-01 00:00 (proleptic Gregorian), days to a date by
// Howard Hinnant's civil_from_days.
LocalTime civilTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return LocalTime{static_cast<int>(year),        static_cast<int>(month),          static_cast<int>(day),
                   static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

}  // namespace

std::optional<LocalTime> localTime(std::int64_t secondsSinceEpoch) {
  // Years that fit an int either way; the zone table needs no lock, localtime_r takes one.
  constexpr std::int64_t kTableRange = std::int64_t{1} << 40;
  if (const ZoneTable* zone = processZoneTable();
      zone && secondsSinceEpoch > -kTableRange && secondsSinceEpoch < kTableRange)
    if (const auto offset = zone->offsetAt(secondsSinceEpoch)) return civilTime(secondsSinceEpoch + *offset);
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  if (!::localtime_r(&t, &parts)) return std::nullopt;
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace tablinor
