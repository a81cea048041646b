/*
 * Finds the end record by scanning back from the end of the zip, follows it to the central
 * directory and turns that into entries whose data ranges are known to be disjoint.
 * readZipDirectory puts each candidate signature through readEndRecord and then readEntries;
 * zipEntryDataStart comes later, for one entry, and relies on the rawName, localHeader and
 * dataLimit filled in there. Bytes come through ZipBytes::view, which returns either a slice of
 * memory or the caller's buffer, so a view must not outlive either. Range checks subtract from a
 * bound already known to be larger rather than add, so 64-bit values from the file cannot wrap.
 */
#include "spreadsheet/package/zip_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "common/little_endian.h"
#include "common/utf8.h"

namespace tablinor::spreadsheet::package {
namespace {

using little_endian::get16;
using little_endian::get32;
using little_endian::get64;

// Fixed part of each record, signature included; names, extra fields and comments follow it and
// are counted separately.
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kMaxCommentBytes = 0xFFFF;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndRecordBytes = 56;
constexpr std::size_t kCentralEntryBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;

Error damaged(const std::string& why) { return makeError(ErrorCode::Damaged, "the zip container is damaged: " + why); }

// CP437's upper half, as libzip converts names that are not UTF-8.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Decides by the bytes alone, without looking at the entry's flags. A lone 0x81 is not valid
// UTF-8, so it is looked up at index 1 and becomes U+00FC.
std::string nameText(std::string_view raw) {
  if (utf8::isValid(raw)) return std::string(raw);
  std::string out;
  for (const char c : raw) {
    // Where char is signed, 0x81 would otherwise compare as less than 0x80 and be appended raw.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) out += c;
    else utf8::append(out, kCp437High[byte - 0x80]);
  }
  return out;
}

// A name no part of a package may have: one that a program unpacking it would place outside
// its folder, or one that C strings would cut short.
std::optional<std::string> nameRefusal(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return "an entry name holds a NUL byte";
  std::size_t start = 0;
  // Only a whole segment counts: "a/../b" is refused at its second segment, while "a..b" passes.
  // After a trailing separator start equals the size, where substr still gives an empty segment;
  // the step past the last segment makes start size + 1 and ends the loop.
  while (start <= raw.size()) {
    std::size_t end = raw.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = raw.size();
    if (raw.substr(start, end - start) == "..")
      return "the entry name \"" + std::string(raw) + "\" holds a \"..\" folder";
    start = end + 1;
  }
  return std::nullopt;
}

// directoryEnd is the offset of the end record itself, or of the zip64 end record when there is
// one; readEntries uses it as the upper bound for the directory.
struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t directoryOffset = 0;
  std::uint64_t directoryEnd = 0;  // where the records after the directory begin
};

// The end record at `at` (its signature already seen), with the zip64 end record where its
// locator precedes it.
Result<EndRecord> readEndRecord(const ZipBytes& bytes, std::uint64_t at) {
  std::string buffer;
  auto end = bytes.view(at, kEndRecordBytes, buffer);
  if (!end) return end.error();
  const std::string_view e = *end;
  // The view above proved that 22 bytes exist at `at`, so this subtraction cannot wrap. Bytes left
  // over after the comment are accepted.
  if (get16(e, 20) > bytes.size() - at - kEndRecordBytes) return damaged("the end record's comment runs past the file");
  const std::uint32_t disk = get16(e, 4), directoryDisk = get16(e, 6);
  EndRecord record{get16(e, 10), get32(e, 12), get32(e, 16), at};
  const std::uint64_t entriesHere = get16(e, 8);

  std::string locatorBuffer;
  std::optional<std::string_view> locator;
  // The locator is looked for only in the 20 bytes directly before the end record; with less room
  // than that the offset below would wrap.
  if (at >= kZip64LocatorBytes) {
    auto l = bytes.view(at - kZip64LocatorBytes, kZip64LocatorBytes, locatorBuffer);
    if (!l) return l.error();
    if (l->substr(0, 4) == "PK\x06\x07") locator = *l;
  }
  // Without a locator the 16-bit and 32-bit fields are taken as they stand, even at their maximum.
  if (!locator) {
    if (disk != 0 || directoryDisk != 0 || entriesHere != record.entries)
      return damaged("zips split over several disks are not read");
    return record;
  }
  const std::uint64_t zip64At = get64(*locator, 8);
  if (get32(*locator, 4) != 0 || get32(*locator, 16) > 1) return damaged("zips split over several disks are not read");
  // The zip64 record's 56 bytes must fit before the locator. With the end record at 1000 the
  // locator is at 980, so zip64At may be at most 924. The first test keeps the subtraction in the
  // second from wrapping.
  if (zip64At > at - kZip64LocatorBytes || at - kZip64LocatorBytes - zip64At < kZip64EndRecordBytes)
    return damaged("the zip64 end record lies outside the file");
  std::string zip64Buffer;
  auto z = bytes.view(zip64At, kZip64EndRecordBytes, zip64Buffer);
  if (!z) return z.error();
  if (z->substr(0, 4) != "PK\x06\x06") return damaged("the zip64 end record is missing");
  if (get32(*z, 16) != 0 || get32(*z, 20) != 0 || get64(*z, 24) != get64(*z, 32))
    return damaged("zips split over several disks are not read");
  const std::uint64_t entries64 = get64(*z, 32), size64 = get64(*z, 40), offset64 = get64(*z, 48);
  // A field of the end record that is not at its maximum must agree with the zip64 one.
  if ((record.entries != 0xFFFF && record.entries != entries64) ||
      (record.directorySize != 0xFFFFFFFF && record.directorySize != size64) ||
      (record.directoryOffset != 0xFFFFFFFF && record.directoryOffset != offset64))
    return damaged("the zip64 end record disagrees with the end record");
  return EndRecord{entries64, size64, offset64, zip64At};
}

// The zip64 extra field of a directory entry: each value whose 32-bit (16-bit) field is at its
// maximum comes from there, in this order.
Result<void> readZip64Extra(std::string_view extra, ZipDirectoryEntry& entry, bool wantSize, bool wantCompressed,
                            bool wantOffset) {
  // An entry with no field at its maximum needs nothing from here, so its extra data is not parsed
  // or checked at all.
  if (!wantSize && !wantCompressed && !wantOffset) return {};
  std::size_t at = 0;
  // The length check below keeps `at` within extra.size(), so the subtraction holds; a tail of one
  // to three bytes is ignored.
  while (extra.size() - at >= 4) {
    const std::uint16_t id = get16(extra, at), length = get16(extra, at + 2);
    if (length > extra.size() - at - 4) return damaged(entry.name + ": an extra field runs past its entry");
    if (id == 0x0001) {
      const std::string_view field = extra.substr(at + 4, length);
      std::size_t used = 0;
      for (auto [want, value] : {std::pair{wantSize, &entry.size}, std::pair{wantCompressed, &entry.compressedSize},
                                 std::pair{wantOffset, &entry.localHeader}}) {
        // A value that is not wanted takes no room in the field: with only the compressed size and
        // the offset wanted, they are read at 0 and 8, not at 8 and 16.
        if (!want) continue;
        if (field.size() - used < 8) return damaged(entry.name + ": the zip64 extra field is too short");
        *value = get64(field, used);
        used += 8;
      }
      return {};
    }
    at += 4 + std::size_t{length};
  }
  return damaged(entry.name + ": the zip64 extra field is missing");
}

// The entries of the directory that `end` locates.
Result<std::vector<ZipDirectoryEntry>> readEntries(const ZipBytes& bytes, const EndRecord& end) {
  if (end.directoryOffset > end.directoryEnd || end.directorySize > end.directoryEnd - end.directoryOffset)
    return damaged("the central directory lies outside the file");
  // Bounds the count before reserve uses it: a directory of 4600 bytes can hold at most 100
  // entries, whatever the end record claims.
  if (end.entries > end.directorySize / kCentralEntryBytes)
    return damaged("the entry count of the end record does not fit the central directory");
  std::string buffer;
  auto directory = bytes.view(end.directoryOffset, static_cast<std::size_t>(end.directorySize), buffer);
  if (!directory) return directory.error();
  const std::string_view d = *directory;
  std::vector<ZipDirectoryEntry> entries;
  entries.reserve(static_cast<std::size_t>(end.entries));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < end.entries; ++i) {
    // `at` never passes d.size(), because each step forward was first checked against the bytes
    // left.
    if (d.size() - at < kCentralEntryBytes || d.substr(at, 4) != "PK\x01\x02")
      return damaged("the central directory holds fewer entries than the end record counts");
    const std::size_t nameBytes = get16(d, at + 28), extraBytes = get16(d, at + 30), commentBytes = get16(d, at + 32);
    if (nameBytes + extraBytes + commentBytes > d.size() - at - kCentralEntryBytes)
      return damaged("an entry of the central directory runs past its end");
    ZipDirectoryEntry entry;
    entry.rawName = std::string(d.substr(at + kCentralEntryBytes, nameBytes));
    // One refused name fails the whole directory, not just its entry.
    if (auto refusal = nameRefusal(entry.rawName)) return damaged(*refusal);
    entry.name = nameText(entry.rawName);
    entry.flags = get16(d, at + 8);
    entry.method = get16(d, at + 10);
    entry.crc = get32(d, at + 16);
    entry.compressedSize = get32(d, at + 20);
    entry.size = get32(d, at + 24);
    entry.localHeader = get32(d, at + 42);
    const std::string_view extra = d.substr(at + kCentralEntryBytes + nameBytes, extraBytes);
    // The three conditions are evaluated before the call, so the values it writes into the entry
    // cannot change which ones are wanted.
    if (auto zip64 = readZip64Extra(extra, entry, entry.size == 0xFFFFFFFF, entry.compressedSize == 0xFFFFFFFF,
                                    entry.localHeader == 0xFFFFFFFF);
        !zip64)
      return zip64.error();
    entries.push_back(std::move(entry));
    at += kCentralEntryBytes + nameBytes + extraBytes + commentBytes;
  }
  if (at != d.size()) return damaged("the central directory holds more than the entries the end record counts");

  // Each entry's local header, name and data lie before the directory, apart from the others.
  std::vector<std::size_t> order(entries.size());
  // Positions are sorted rather than the entries, because an entry's place in the vector is its
  // index for callers.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return entries[a].localHeader < entries[b].localHeader; });
  for (std::size_t k = 0; k < order.size(); ++k) {
    ZipDirectoryEntry& entry = entries[order[k]];
    // With headers at 0 and 500 and the directory at 900, the limits are 500 and 900. A 5-byte
    // name makes `least` 35 for the first entry, leaving at most 465 compressed bytes. Two entries
    // with one header offset leave a gap of 0 and are refused.
    entry.dataLimit = k + 1 < order.size() ? entries[order[k + 1]].localHeader : end.directoryOffset;
    const std::uint64_t least = kLocalHeaderBytes + entry.rawName.size();
    // The order matters: the second test guards the subtraction in the third, and the third guards
    // the one in the fourth. The local extra field is not known yet; zipEntryDataStart accounts
    // for it.
    if (entry.dataLimit > end.directoryOffset || entry.localHeader > entry.dataLimit ||
        entry.dataLimit - entry.localHeader < least ||
        entry.dataLimit - entry.localHeader - least < entry.compressedSize)
      return damaged(entry.name + ": the entry's data overlaps another entry or the central directory");
  }
  return entries;
}

}  // namespace

ZipBytes ZipBytes::inMemory(std::string bytes) {
  // On the heap, so the bytes keep their address when the ZipBytes is moved; a short string held
  // directly would carry its characters along and leave views dangling.
  auto memory = std::make_unique<std::string>(std::move(bytes));
  const std::uint64_t size = memory->size();
  return ZipBytes(std::move(memory), -1, size);
}

Result<ZipBytes> ZipBytes::openFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return makeError(errno == ENOENT ? ErrorCode::NotFound : ErrorCode::Io,
                     std::string("cannot open: ") + std::strerror(errno));
  // Owns the descriptor from here on, so the failed fstat below closes it on return.
  ZipBytes opened(nullptr, fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return makeError(ErrorCode::Io, std::string("cannot read: ") + std::strerror(errno));
  opened.size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return opened;
}

// The source is left with no memory and descriptor -1, so its destructor closes nothing; its size_
// stays, but it must not be read again.
ZipBytes::ZipBytes(ZipBytes&& other) noexcept
    : memory_(std::move(other.memory_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ZipBytes& ZipBytes::operator=(ZipBytes&& other) noexcept {
  // Self-assignment would otherwise close the descriptor that is then kept.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    memory_ = std::move(other.memory_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

ZipBytes::~ZipBytes() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string_view> ZipBytes::view(std::uint64_t offset, std::size_t count, std::string& buffer) const {
  if (offset > size_ || count > size_ - offset) return damaged("it ends early");
  if (memory_) return std::string_view(*memory_).substr(static_cast<std::size_t>(offset), count);
  // Overwrites the buffer, so an earlier view made with the same buffer is lost.
  buffer.resize(count);
  // Needs this->, since the variable being declared hides the method's name.
  if (auto read = this->read(offset, buffer.data(), count); !read) return read.error();
  return std::string_view(buffer);
}

Result<void> ZipBytes::read(std::uint64_t offset, char* out, std::size_t count) const {
  if (offset > size_ || count > size_ - offset) return damaged("it ends early");
  if (memory_) {
    std::memcpy(out, memory_->data() + offset, count);
    return {};
  }
  // pread may return fewer bytes than asked, so it is repeated until count is reached. It takes
  // its offset explicitly and leaves the descriptor's file position alone.
  std::size_t used = 0;
  while (used < count) {
    const ssize_t n = ::pread(fd_, out + used, count - used, static_cast<off_t>(offset + used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return makeError(ErrorCode::Io, std::string("cannot read the file: ") + std::strerror(errno));
    if (n == 0) return damaged("it ends early (the file shrank while it was read)");
    used += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::vector<ZipDirectoryEntry>> readZipDirectory(const ZipBytes& bytes) {
  // Also guarantees that the tail holds at least 22 bytes, which the start of the scan subtracts.
  if (bytes.size() < kEndRecordBytes) return damaged("Not a zip archive");
  // The end record is in the file's last 64 KiB and 22 bytes (its comment at most 64 KiB); of
  // several signatures there (a comment may hold one), the last that gives a directory counts.
  const std::uint64_t tailStart =
      bytes.size() - std::min<std::uint64_t>(bytes.size(), kEndRecordBytes + kMaxCommentBytes);
  std::string buffer;
  auto tail = bytes.view(tailStart, static_cast<std::size_t>(bytes.size() - tailStart), buffer);
  if (!tail) return tail.error();
  std::optional<Error> first;
  // Runs backwards without an unsigned wrap: for a tail of 100 bytes, `at` is 78 first and 0 last.
  for (std::size_t at = tail->size() - kEndRecordBytes + 1; at-- > 0;) {
    if (tail->substr(at, 4) != "PK\x05\x06") continue;
    auto end = readEndRecord(bytes, tailStart + at);
    auto entries = end ? readEntries(bytes, *end) : Result<std::vector<ZipDirectoryEntry>>(end.error());
    // A failed read says nothing about this candidate, so it ends the search instead of moving on
    // to an earlier signature.
    if (entries || entries.error().code == ErrorCode::Io) return entries;
    // The reason reported is that of the signature nearest the end of the file, not of the last
    // one tried.
    if (!first) first = entries.error();
  }
  if (first) return *first;
  return damaged("Not a zip archive");
}

// The entry must come from readZipDirectory over the same bytes.
Result<std::uint64_t> zipEntryDataStart(const ZipBytes& bytes, const ZipDirectoryEntry& entry) {
  std::string buffer;
  auto header = bytes.view(entry.localHeader, kLocalHeaderBytes + entry.rawName.size(), buffer);
  if (!header) return header.error();
  const std::string_view h = *header;
  if (h.substr(0, 4) != "PK\x03\x04")
    return makeError(ErrorCode::Damaged, entry.name + ": the zip entry is damaged: its local header is missing");
  // The lengths are compared too: the view ends after rawName.size() bytes, so a longer local name
  // with the same beginning would otherwise match.
  if (get16(h, 26) != entry.rawName.size() || h.substr(kLocalHeaderBytes) != entry.rawName)
    return makeError(ErrorCode::Damaged,
                     entry.name + ": the zip entry is damaged: its local header names another entry");
  // The extra field's length comes from the local header, as it may differ from the directory's. A
  // header at 500 with a 5-byte name and 20 extra bytes puts the data at 555; with dataLimit 900,
  // up to 345 compressed bytes fit.
  const std::uint64_t start = entry.localHeader + kLocalHeaderBytes + entry.rawName.size() + get16(h, 28);
  if (start > entry.dataLimit || entry.dataLimit - start < entry.compressedSize)
    return makeError(ErrorCode::Damaged, entry.name + ": the zip entry is damaged: its data runs into the next entry");
  return start;
}

}  // namespace tablinor::spreadsheet::package
