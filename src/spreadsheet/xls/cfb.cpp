#include "spreadsheet/xls/cfb.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "common/utf8.h"

namespace tablinor::spreadsheet::xls {
namespace {

constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::size_t kEntrySize = 128;

using little_endian::get16;
using little_endian::get32;
using little_endian::get64;
using little_endian::put32;
using little_endian::put64;

Error damaged(std::string why) { return makeError(ErrorCode::Damaged, "damaged compound file: " + why); }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// MS-CFB 2.6.1 "Compound File Directory Entry": the name is UTF-16LE with its terminating null,
// its length in bytes (64 at most) at offset 64. Only ASCII letters fold, the way stream lookup
// compares them.
std::string foldedName(std::string_view raw, std::uint16_t byteLength) {
  std::u16string units;
  utf8::appendUtf16LeUnits(units, raw.substr(0, std::min<std::size_t>(byteLength, 64)));
  units.resize(std::min(units.size(), units.find(u'\0')));
  return lowerAscii(utf8::fromUtf16(units));
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

std::string_view CompoundFile::sector(std::uint32_t index) const {
  // The header fills the first sector: 512 bytes in v3, 4096 in v4.
  const std::size_t begin = std::size_t{sectorSize_} + std::size_t{index} * sectorSize_;
  if (begin >= bytes_->size()) return {};
  return std::string_view(*bytes_).substr(begin, sectorSize_);
}

Result<std::vector<std::uint32_t>> CompoundFile::chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                                       std::uint64_t limit) const {
  std::vector<std::uint32_t> out;
  std::vector<bool> seen(table.size(), false);
  std::uint32_t at = start;
  while (at != kEndOfChain && out.size() < limit) {
    if (at >= table.size()) return damaged("a sector chain leaves the file");
    if (seen[at]) return damaged("a sector chain loops");
    seen[at] = true;
    out.push_back(at);
    at = table[at];
  }
  return out;
}

Result<CompoundFile> CompoundFile::parse(std::string bytes) {
  static const unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() < 512 || std::memcmp(bytes.data(), kMagic, 8) != 0) return damaged("no compound file header");
  CompoundFile file;
  file.bytes_ = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view all = *file.bytes_;
  // MS-CFB "2.2 Compound File Header": versions at 24, sector shifts at 30 and 32, sector
  // counts and chain starts from 40 on, and at 76 the first 109 DIFAT entries (where the FAT's
  // own sectors are).
  const std::string_view head = all.substr(0, 512);
  const std::uint16_t major = get16(head, 26);
  const std::uint16_t shift = get16(head, 30);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)))
    return makeError(ErrorCode::Unsupported, "unsupported compound file version");
  if (get16(head, 32) != 6) return damaged("unexpected mini sector size");
  file.sectorShift_ = shift;
  file.sectorSize_ = 1u << shift;
  file.miniCutoff_ = get32(head, 56);
  if (file.miniCutoff_ != 4096) return damaged("unexpected mini stream cutoff");
  const std::size_t headerSize = file.sectorSize_;
  if (all.size() <= headerSize) return damaged("the file holds no sectors");
  file.sectorCount_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(ceilDiv(all.size() - headerSize, file.sectorSize_), kDifatSector));

  // DIFAT: the FAT's own sectors, 109 in the header, the rest in a chain of DIFAT sectors.
  const std::uint32_t fatSectors = get32(head, 44);
  if (fatSectors > file.sectorCount_) return damaged("more FAT sectors than the file holds");
  std::vector<std::uint32_t> fatList;
  fatList.reserve(fatSectors);
  for (std::size_t i = 0; i < kHeaderDifatEntries && fatList.size() < fatSectors; ++i)
    fatList.push_back(get32(head, 76 + i * 4));
  std::uint32_t difat = get32(head, 68);
  const std::uint32_t perDifat = file.sectorSize_ / 4 - 1;
  std::vector<bool> seenDifat(file.sectorCount_, false);
  while (fatList.size() < fatSectors) {
    if (difat >= file.sectorCount_) return damaged("the DIFAT chain leaves the file");
    if (seenDifat[difat]) return damaged("the DIFAT chain loops");
    seenDifat[difat] = true;
    const std::string_view s = file.sector(difat);
    for (std::uint32_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i)
      fatList.push_back(i * 4 + 4 <= s.size() ? get32(s, i * 4) : kFreeSector);
    difat = s.size() == file.sectorSize_ ? get32(s, perDifat * 4) : kEndOfChain;
  }

  const std::uint32_t perSector = file.sectorSize_ / 4;
  file.fat_.reserve(std::size_t{fatSectors} * perSector);
  for (std::uint32_t fs : fatList) {
    if (fs >= file.sectorCount_) return damaged("a FAT sector lies outside the file");
    const std::string_view s = file.sector(fs);
    for (std::uint32_t i = 0; i < perSector; ++i)
      file.fat_.push_back(i * 4 + 4 <= s.size() ? get32(s, i * 4) : kFreeSector);
  }
  // Sectors past the end of the file cannot be read whatever the FAT says.
  if (file.fat_.size() > file.sectorCount_) file.fat_.resize(file.sectorCount_);

  auto dirChain = file.chain(get32(head, 48), file.fat_, file.sectorCount_);
  if (!dirChain) return dirChain.error();
  if (dirChain->empty()) return damaged("no directory");
  for (std::uint32_t s : *dirChain) {
    std::string sec(file.sector(s));
    sec.resize(file.sectorSize_, '\0');
    file.directory_ += sec;
  }
  const std::size_t count = file.directory_.size() / kEntrySize;
  file.entries_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view raw = std::string_view(file.directory_).substr(i * kEntrySize, kEntrySize);
    Entry& e = file.entries_[i];
    e.name = foldedName(raw, get16(raw, 64));
    e.type = static_cast<std::uint8_t>(raw[66]);
    e.left = get32(raw, 68);
    e.right = get32(raw, 72);
    e.child = get32(raw, 76);
    e.start = get32(raw, 116);
    e.size = major == 3 ? get32(raw, 120) : get64(raw, 120);
  }
  if (file.entries_[0].type != 5) return damaged("the first directory entry is no root");

  auto miniChain = file.chain(get32(head, 60), file.fat_, file.sectorCount_);
  if (!miniChain) return miniChain.error();
  for (std::uint32_t s : *miniChain) {
    const std::string_view sec = file.sector(s);
    for (std::uint32_t i = 0; i < perSector; ++i)
      file.miniFat_.push_back(i * 4 + 4 <= sec.size() ? get32(sec, i * 4) : kFreeSector);
  }
  return file;
}

std::optional<std::size_t> CompoundFile::findRootStream(std::initializer_list<std::string_view> names) const {
  // The root's children form a tree through left/right links; walk it once, guarding loops.
  std::vector<std::size_t> children;
  std::vector<bool> seen(entries_.size(), false);
  std::vector<std::uint32_t> todo{entries_[0].child};
  while (!todo.empty()) {
    const std::uint32_t at = todo.back();
    todo.pop_back();
    if (at == kNoStream || at >= entries_.size() || seen[at]) continue;
    seen[at] = true;
    children.push_back(at);
    todo.push_back(entries_[at].left);
    todo.push_back(entries_[at].right);
  }
  for (std::string_view wanted : names) {
    const std::string folded = lowerAscii(wanted);
    for (std::size_t i : children)
      if (entries_[i].type == 2 && entries_[i].name == folded) return i;
  }
  return std::nullopt;
}

Result<std::string> CompoundFile::readRegular(std::uint32_t start, std::uint64_t size) const {
  // Compared before any rounding up: a v4 size near 2^64 would wrap round to a few sectors.
  if (size > std::uint64_t{sectorCount_} * sectorSize_) return damaged("a stream is larger than the file");
  const std::uint64_t needed = ceilDiv(size, sectorSize_);
  auto sectors = chain(start, fat_, needed);
  if (!sectors) return sectors.error();
  if (sectors->size() < needed) return damaged("a stream ends before its size");
  std::string out;
  out.reserve(size);
  for (std::uint32_t s : *sectors) {
    const std::string_view sec = sector(s);
    const std::size_t take = std::min<std::uint64_t>(sectorSize_, size - out.size());
    out.append(sec.substr(0, take));
    out.resize(out.size() + (take - std::min(take, sec.size())), '\0');  // a truncated last sector
  }
  return out;
}

Result<std::string> CompoundFile::miniStream() const { return readRegular(entries_[0].start, entries_[0].size); }

Result<std::string> CompoundFile::readStream(std::size_t index) const {
  if (index >= entries_.size()) return damaged("no such stream");
  const Entry& e = entries_[index];
  if (e.type != 2) return damaged("not a stream");
  if (e.size == 0) return std::string();
  if (e.size >= miniCutoff_) return readRegular(e.start, e.size);

  auto mini = miniStream();
  if (!mini) return mini.error();
  const std::uint64_t needed = ceilDiv(e.size, kMiniSectorSize);
  const std::size_t miniCount = std::min<std::size_t>(miniFat_.size(), mini->size() / kMiniSectorSize);
  std::vector<std::uint32_t> table(miniFat_.begin(), miniFat_.begin() + miniCount);
  auto sectors = chain(e.start, table, needed);
  if (!sectors) return sectors.error();
  if (sectors->size() < needed) return damaged("a stream ends before its size");
  std::string out;
  out.reserve(e.size);
  for (std::uint32_t s : *sectors) {
    const std::size_t take = std::min<std::uint64_t>(kMiniSectorSize, e.size - out.size());
    out.append(*mini, std::size_t{s} * kMiniSectorSize, take);
  }
  return out;
}

std::optional<std::string_view> CompoundFile::consecutiveStream(std::size_t index) const {
  if (index >= entries_.size()) return std::nullopt;
  const Entry& e = entries_[index];
  if (e.type != 2 || e.size < miniCutoff_ || e.size > bytes_->size()) return std::nullopt;
  // The chain readRegular would follow, sector by sector: each must be the next in the file
  // (so the chain cannot loop), and the last one whole, not cut short by the file's end.
  const std::uint64_t needed = ceilDiv(e.size, sectorSize_);
  std::uint32_t at = e.start;
  for (std::uint64_t k = 0; k < needed; ++k, ++at) {
    if (at >= fat_.size()) return std::nullopt;
    if (k + 1 < needed && fat_[at] != at + 1) return std::nullopt;
  }
  const std::uint64_t begin = std::uint64_t{sectorSize_} + std::uint64_t{e.start} * sectorSize_;
  if (begin + e.size > bytes_->size()) return std::nullopt;
  return std::string_view(*bytes_).substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(e.size));
}

Result<StreamBytes> CompoundFile::streamBytes(std::size_t index) const {
  if (const auto view = consecutiveStream(index)) return StreamBytes(bytes_, *view);
  auto content = readStream(index);
  if (!content) return content.error();
  return StreamBytes(std::move(content).value());
}

Result<std::string> CompoundFile::withStreamReplaced(std::size_t index, std::string_view content) const {
  if (index >= entries_.size() || entries_[index].type != 2) return damaged("no such stream");
  // Gather every stream's content first: a damaged neighbour fails the save, never drops data.
  std::vector<std::string> contents(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].type != 2 || i == index) continue;
    auto data = readStream(i);
    if (!data) return data.error();
    contents[i] = std::move(data).value();
  }
  contents[index] = std::string(content);

  const std::uint32_t ss = sectorSize_;
  std::vector<std::uint32_t> fat;  // the new FAT, grown as sectors are placed
  std::string body;                // every sector after the header, in order
  std::vector<std::uint32_t> starts(entries_.size(), kEndOfChain);
  auto place = [&](std::string_view data) -> std::uint32_t {
    if (data.empty()) return kEndOfChain;
    const std::uint32_t first = static_cast<std::uint32_t>(fat.size());
    const std::uint32_t n = static_cast<std::uint32_t>(ceilDiv(data.size(), ss));
    for (std::uint32_t i = 0; i < n; ++i) fat.push_back(i + 1 < n ? first + i + 1 : kEndOfChain);
    body.append(data);
    body.resize(std::size_t{fat.size()} * ss, '\0');
    return first;
  };

  std::string mini;
  std::vector<std::uint32_t> miniFat;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].type != 2) continue;
    const std::string& data = contents[i];
    if (data.size() >= miniCutoff_) {
      starts[i] = place(data);
    } else if (!data.empty()) {
      const std::uint32_t first = static_cast<std::uint32_t>(miniFat.size());
      const std::uint32_t n = static_cast<std::uint32_t>(ceilDiv(data.size(), kMiniSectorSize));
      for (std::uint32_t k = 0; k < n; ++k) miniFat.push_back(k + 1 < n ? first + k + 1 : kEndOfChain);
      mini.append(data);
      mini.resize(std::size_t{miniFat.size()} * kMiniSectorSize, '\0');
      starts[i] = first;
    }
  }
  const std::uint32_t miniStart = place(mini);
  std::string miniFatBytes(miniFat.size() * 4, '\0');
  for (std::size_t i = 0; i < miniFat.size(); ++i) put32(miniFatBytes, i * 4, miniFat[i]);
  const std::uint32_t miniFatStart = place(miniFatBytes);
  const std::uint32_t miniFatCount = static_cast<std::uint32_t>(ceilDiv(miniFatBytes.size(), ss));

  std::string dir = directory_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::size_t at = i * kEntrySize;
    if (entries_[i].type == 2) {
      put32(dir, at + 116, starts[i]);
      put32(dir, at + 120, static_cast<std::uint32_t>(contents[i].size()));
      if (sectorShift_ == 12) put64(dir, at + 120, contents[i].size());
    } else if (entries_[i].type == 5) {
      put32(dir, at + 116, miniStart);
      put32(dir, at + 120, static_cast<std::uint32_t>(mini.size()));
      if (sectorShift_ == 12) put64(dir, at + 120, mini.size());
    }
  }
  const std::uint32_t dirStart = place(dir);
  const std::uint32_t dirCount = static_cast<std::uint32_t>(ceilDiv(dir.size(), ss));

  // FAT and DIFAT sectors go last; their number depends on the total, so settle it first.
  const std::uint32_t perSector = ss / 4;
  const std::uint64_t dataSectors = fat.size();
  std::uint64_t fatCount = 0, difatCount = 0;
  for (;;) {
    const std::uint64_t total = dataSectors + fatCount + difatCount;
    const std::uint64_t f = ceilDiv(total, perSector);
    const std::uint64_t d = f > kHeaderDifatEntries ? ceilDiv(f - kHeaderDifatEntries, perSector - 1) : 0;
    if (f == fatCount && d == difatCount) break;
    fatCount = f;
    difatCount = d;
  }
  if (dataSectors + fatCount + difatCount >= kDifatSector)
    return makeError(ErrorCode::TooLarge, "the workbook is too large for a compound file");
  const std::uint32_t fatFirst = static_cast<std::uint32_t>(dataSectors);
  const std::uint32_t difatFirst = static_cast<std::uint32_t>(dataSectors + fatCount);
  for (std::uint64_t i = 0; i < fatCount; ++i) fat.push_back(kFatSector);
  for (std::uint64_t i = 0; i < difatCount; ++i) fat.push_back(kDifatSector);
  fat.resize(fatCount * perSector, kFreeSector);

  std::string fatBytes(fat.size() * 4, '\0');
  for (std::size_t i = 0; i < fat.size(); ++i) put32(fatBytes, i * 4, fat[i]);
  std::string difatBytes(difatCount * ss, '\0');
  for (std::uint64_t d = 0; d < difatCount; ++d) {
    for (std::uint32_t k = 0; k < perSector - 1; ++k) {
      const std::uint64_t n = kHeaderDifatEntries + d * (perSector - 1) + k;
      put32(difatBytes, d * ss + k * 4, n < fatCount ? fatFirst + static_cast<std::uint32_t>(n) : kFreeSector);
    }
    put32(difatBytes, d * ss + (perSector - 1) * 4,
          d + 1 < difatCount ? difatFirst + static_cast<std::uint32_t>(d + 1) : kEndOfChain);
  }

  std::string header(bytes_->substr(0, 512));
  put32(header, 40, sectorShift_ == 12 ? dirCount : 0);
  put32(header, 44, static_cast<std::uint32_t>(fatCount));
  put32(header, 48, dirStart);
  put32(header, 60, miniFatCount ? miniFatStart : kEndOfChain);
  put32(header, 64, miniFatCount);
  put32(header, 68, difatCount ? difatFirst : kEndOfChain);
  put32(header, 72, static_cast<std::uint32_t>(difatCount));
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
    put32(header, 76 + i * 4, i < fatCount ? fatFirst + static_cast<std::uint32_t>(i) : kFreeSector);
  header.resize(ss, '\0');  // a v4 header fills its whole 4096-byte sector

  std::string out;
  out.reserve(header.size() + body.size() + fatBytes.size() + difatBytes.size());
  out += header;
  out += body;
  out += fatBytes;
  out += difatBytes;
  return out;
}

}  // namespace tablinor::spreadsheet::xls
