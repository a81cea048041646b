#include "spreadsheet/package/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <libdeflate.h>

#include "common/file_bytes.h"
#include "spreadsheet/package/inflate_pipe.h"

namespace tablinor::spreadsheet::package {
namespace {

// Part names compare without regard to letter case; some writers separate folders with backslashes.
std::string foldedPartName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c == '\\' ? '/' : c;
  return out;
}

// One decompressor per thread, made on first use: it holds no state between calls.
libdeflate_decompressor* decompressor() {
  struct Owner {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Owner() { libdeflate_free_decompressor(d); }
  };
  thread_local Owner owner;
  return owner.d;
}

// The most compressed bytes an entry of `size` bytes needs: deflate adds a few bytes per block of
// up to 64 KiB, stored data none. The whole-entry read holds the compressed size the zip
// directory states, so a larger claim is not believed with an allocation: that entry streams,
// in chunks, and fails where its data ends.
std::uint64_t mostCompressedBytes(std::uint64_t size) { return size + size / 8 + (std::uint64_t{64} << 10); }

// The entry stored or deflated, inflated in one call: libdeflate inflates its compressed bytes
// (in place when the zip is in memory) into a buffer of the declared size.
Result<std::string> inflateWhole(const ZipBytes& bytes, const ZipDirectoryEntry& entry, std::uint64_t dataStart) {
  const std::string& name = entry.name;
  std::string held;
  auto compressed = bytes.view(dataStart, static_cast<std::size_t>(entry.compressedSize), held);
  if (!compressed) return compressed.error();
  std::string content;
  if (entry.method == 0) {
    if (entry.compressedSize != entry.size)
      return makeError(ErrorCode::Damaged, name + ": the zip entry holds more data than its declared " +
                                               std::to_string(entry.size) + " bytes");
    content = held.empty() ? std::string(*compressed) : std::move(held);
  } else {
    // One byte more than declared, so that an entry longer than it claims shows.
    content.resize(static_cast<size_t>(entry.size) + 1);
    size_t actual = 0;
    const auto status = libdeflate_deflate_decompress(decompressor(), compressed->data(), compressed->size(),
                                                      content.data(), content.size(), &actual);
    if (status == LIBDEFLATE_INSUFFICIENT_SPACE || (status == LIBDEFLATE_SUCCESS && actual > entry.size))
      return makeError(ErrorCode::Damaged, name + ": the zip entry holds more data than its declared " +
                                               std::to_string(entry.size) + " bytes");
    if (status != LIBDEFLATE_SUCCESS)
      return makeError(ErrorCode::Damaged, name + ": the zip entry is damaged: the deflated data is invalid");
    if (actual != entry.size)
      return makeError(ErrorCode::Damaged, name + ": the zip entry is damaged: it holds " + std::to_string(actual) +
                                               " bytes, not the declared " + std::to_string(entry.size));
    content.resize(actual);
  }
  if (libdeflate_crc32(0, content.data(), content.size()) != entry.crc)
    return makeError(ErrorCode::Damaged, name + ": the zip entry is damaged: CRC error");
  return content;
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  // A small file is read into memory at once (one open, no separate size query); a larger one
  // is read by offset, the parts asked only.
  constexpr std::size_t kInMemoryBytes = 256 << 10;
  auto read = readWholeFile(path, kInMemoryBytes);
  if (read) return fromBytes(std::move(*read));
  if (read.error().code != ErrorCode::TooLarge)
    return makeError(ErrorCode::Io, "cannot read the file: " + read.error().reason);
  return openInPlace(path);
}

Result<ZipArchive> ZipArchive::openInPlace(const std::filesystem::path& path) {
  auto file = ZipBytes::openFile(path);
  if (!file) return makeError(ErrorCode::Io, "cannot read the file: " + file.error().reason);
  return over(std::move(*file));
}

Result<ZipArchive> ZipArchive::fromBytes(std::string content) { return over(ZipBytes::inMemory(std::move(content))); }

Result<ZipArchive> ZipArchive::over(ZipBytes bytes) {
  auto entries = readZipDirectory(bytes);
  if (!entries) return entries.error();
  return ZipArchive(std::move(bytes), std::move(*entries));
}

ZipArchive::ZipArchive(ZipBytes bytes, std::vector<ZipDirectoryEntry> entries)
    : bytes_(std::move(bytes)), entries_(std::move(entries)) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& entry = entries_[i].name;
    const auto [at, added] = exact_.insert_or_assign(entry, i);
    if (!added && !duplicate_) duplicate_ = at->first;
    folded_.insert_or_assign(foldedPartName(entry), i);
  }
}

std::string duplicateEntryReason(const std::string& name) {
  return "the zip holds two entries named \"" + name +
         "\": programs differ in which one they read, so nothing is written into it";
}

std::optional<zip_uint64_t> ZipArchive::locate(std::string_view name) const {
  if (const auto exact = exact_.find(std::string(name)); exact != exact_.end()) return exact->second;
  if (const auto folded = folded_.find(foldedPartName(name)); folded != folded_.end()) return folded->second;
  return std::nullopt;
}

Result<std::string> ZipArchive::readAll(zip_uint64_t index, std::uint64_t ceiling) const {
  auto stream = ZipEntryStream::open(*this, index, ceiling);
  if (!stream) return stream.error();
  return stream->readRest();
}

Result<std::string> ZipEntryStream::readRest() {
  if (!pipe_) {
    std::string rest = done_ == 0 ? std::move(whole_) : whole_.substr(static_cast<size_t>(done_));
    done_ = declared_;
    whole_.clear();
    return rest;
  }
  // The declared size (at most the ceiling, plus one byte where an entry that lies shows) is
  // only a claim: the buffer grows with the bytes that come, doubling, never past the claim.
  const std::uint64_t expected = remaining();
  constexpr std::size_t kFirstBytes = 1 << 20;
  std::string content;
  std::size_t used = 0;
  while (used < expected) {
    if (used == content.size())
      content.resize(used +
                     static_cast<std::size_t>(std::min<std::uint64_t>(expected - used, std::max(kFirstBytes, used))));
    auto n = read(content.data() + used, content.size() - used);
    if (!n) return n.error();
    if (*n == 0) break;
    used += *n;
  }
  content.resize(used);
  return content;
}

Result<ZipEntryStream> ZipEntryStream::open(const ZipArchive& archive, zip_uint64_t index, std::uint64_t ceiling,
                                            const EntryReading& how) {
  if (index >= archive.entryCount())
    return makeError(ErrorCode::NotFound, "the zip holds no entry " + std::to_string(index));
  const ZipDirectoryEntry& entry = archive.entry(index);
  std::string name = entry.name;
  if (entry.encrypted()) return makeError(ErrorCode::Encrypted, name + ": encrypted zip entries are not supported");
  if (entry.method != 0 && entry.method != 8)
    return makeError(ErrorCode::Unsupported, name + ": the zip entry uses an unsupported compression method");
  if (entry.size > ceiling)
    return makeError(ErrorCode::TooLarge,
                     name + ": the part is larger than the " + std::to_string(ceiling >> 20) + " MiB that are read");
  auto dataStart = zipEntryDataStart(archive.bytes(), entry);
  if (!dataStart) return dataStart.error();
  if (entry.size <= how.wholeEntryBytes && entry.compressedSize <= mostCompressedBytes(entry.size)) {
    auto whole = inflateWhole(archive.bytes(), entry, *dataStart);
    if (!whole) return whole.error();
    return ZipEntryStream(std::move(*whole), std::move(name));
  }
  // The pipe asks for no byte past the compressed size; the fetch holds it there all the same.
  auto fetch = [bytes = &archive.bytes(), at = *dataStart, end = *dataStart + entry.compressedSize](
                   char* buffer, std::size_t capacity) mutable -> Result<std::size_t> {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - at));
    if (auto read = bytes->read(at, buffer, n); !read) return read.error();
    at += n;
    return n;
  };
  InflatePipe::Entry piped{name, entry.method == 8, entry.compressedSize, entry.size, entry.crc};
  auto pipe = InflatePipe::start(std::move(piped), std::move(fetch), how.rings);
  if (!pipe) return pipe.error();
  return ZipEntryStream(std::move(name), entry.size, std::move(*pipe));
}

ZipEntryStream::ZipEntryStream(std::string name, std::uint64_t declared, std::unique_ptr<InflatePipe> pipe)
    : name_(std::move(name)), declared_(declared), pipe_(std::move(pipe)) {}

ZipEntryStream::ZipEntryStream(std::string whole, std::string name)
    : name_(std::move(name)), declared_(whole.size()), whole_(std::move(whole)) {}

ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept = default;

ZipEntryStream::~ZipEntryStream() = default;

Result<std::size_t> ZipEntryStream::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return std::size_t{0};
  if (pipe_) {
    auto n = pipe_->read(buffer, capacity);
    if (n) done_ += *n;
    return n;
  }
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, declared_ - done_));
  std::memcpy(buffer, whole_.data() + done_, n);
  done_ += n;
  return n;
}

}  // namespace tablinor::spreadsheet::package
