// Folder listings as a Windows file system gives them, so that a run numbers its rows the same
// on every machine: by name, compared UTF-16 code unit by code unit after upper-casing (the order
// NTFS keeps). Also the few file facts a run reads: where a folder link really leads and when a
// file was last modified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tablinor {

struct FolderEntry {
  std::string name;
  bool isFolder = false;   // a folder, or a symbolic link that leads to one
  bool isSymlink = false;  // the entry itself is a symbolic link
};

// The entries of `folder` in folder order. Never listed: "." and "..", hidden entries (names
// starting with "."), Excel's owner files (files named "~$..."), and anything that is neither a folder nor a regular
// file once symbolic links are followed (pipes, sockets, devices: opening them could block). A link whose target is
// missing is listed as a file. An entry that vanishes while the folder is read is left out.
// Names that differ only in case (possible on Linux, not on NTFS) are ordered by their bytes.
// Fails when the folder cannot be read or an entry's kind cannot be told.
Result<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder);

// The folder's real path, every symbolic link resolved.
Result<std::filesystem::path> resolvedPath(const std::filesystem::path& path);

// Seconds since 1970-01-01 UTC of the file's last modification (that of the link itself when a
// link's target is missing); nullopt when it cannot be read.
std::optional<std::int64_t> modificationTime(const std::filesystem::path& path);

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The time in the machine's local time zone, as localtime_r gives it (zone_table.h: without its lock
// where the zone allows).
std::optional<LocalTime> localTime(std::int64_t secondsSinceEpoch);

}  // namespace tablinor
