#include "spreadsheet/package/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <libdeflate.h>

#include "common/file_bytes.h"
#include "spreadsheet/package/inflate_pipe.h"

namespace tablinor::spreadsheet::package {
namespace {

std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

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
// up to 64 KiB, stored data none. The whole-entry read allocates the compressed size the zip
// directory states, so a larger claim is not believed with an allocation: that entry streams,
// in chunks, and fails where its data ends.
std::uint64_t mostCompressedBytes(std::uint64_t size) { return size + size / 8 + (std::uint64_t{64} << 10); }

// The entry stored or deflated, of known size and CRC-32, inflated in one call: its compressed
// bytes come from libzip unchanged, libdeflate inflates them into a buffer of the declared size.
Result<std::string> inflateWhole(zip_t* zip, zip_uint64_t index, const zip_stat_t& st, const std::string& name) {
  zip_file_t* raw = zip_fopen_index(zip, index, ZIP_FL_COMPRESSED);
  if (!raw) return makeError(ErrorCode::Damaged, name + ": the zip entry cannot be opened: " + zip_strerror(zip));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(raw, &zip_fclose);
  std::string compressed(static_cast<size_t>(st.comp_size), '\0');
  size_t used = 0;
  while (used < compressed.size()) {
    const zip_int64_t got = zip_fread(raw, compressed.data() + used, compressed.size() - used);
    if (got < 0)
      return makeError(ErrorCode::Damaged,
                       name + ": the zip entry is damaged: " + zip_error_strerror(zip_file_get_error(raw)));
    if (got == 0)
      return makeError(ErrorCode::Damaged, name + ": the zip entry is damaged: its compressed data ends early");
    used += static_cast<size_t>(got);
  }
  std::string content;
  if (st.comp_method == ZIP_CM_STORE) {
    if (st.comp_size != st.size)
      return makeError(ErrorCode::Damaged, name + ": the zip entry holds more data than its declared " +
                                               std::to_string(st.size) + " bytes");
    content = std::move(compressed);
  } else {
    // One byte more than declared, so that an entry longer than it claims shows.
    content.resize(static_cast<size_t>(st.size) + 1);
    size_t actual = 0;
    const auto status = libdeflate_deflate_decompress(decompressor(), compressed.data(), compressed.size(),
                                                      content.data(), content.size(), &actual);
    if (status == LIBDEFLATE_INSUFFICIENT_SPACE || (status == LIBDEFLATE_SUCCESS && actual > st.size))
      return makeError(ErrorCode::Damaged, name + ": the zip entry holds more data than its declared " +
                                               std::to_string(st.size) + " bytes");
    if (status != LIBDEFLATE_SUCCESS)
      return makeError(ErrorCode::Damaged, name + ": the zip entry is damaged: the deflated data is invalid");
    if (actual != st.size)
      return makeError(ErrorCode::Damaged, name + ": the zip entry is damaged: it holds " + std::to_string(actual) +
                                               " bytes, not the declared " + std::to_string(st.size));
    content.resize(actual);
  }
  if (libdeflate_crc32(0, content.data(), content.size()) != st.crc)
    return makeError(ErrorCode::Damaged, name + ": the zip entry is damaged: CRC error");
  return content;
}

Error openFailure(int code) {
  if (code == ZIP_ER_OPEN || code == ZIP_ER_READ)
    return makeError(ErrorCode::Io, "cannot read the file: " + zipErrorText(code));
  return makeError(ErrorCode::Damaged, "the zip container is damaged: " + zipErrorText(code));
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  // A small file is read into memory at once (one open, no separate size query); a larger one
  // is left to libzip, which reads only the parts asked.
  constexpr std::size_t kInMemoryBytes = 256 << 10;
  auto read = readWholeFile(path, kInMemoryBytes);
  if (read) return fromBytes(std::move(*read));
  if (read.error().code != ErrorCode::TooLarge)
    return makeError(ErrorCode::Io, "cannot read the file: " + read.error().reason);
  return openInPlace(path);
}

Result<ZipArchive> ZipArchive::openInPlace(const std::filesystem::path& path) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!zip) return openFailure(code);
  return ZipArchive(zip, nullptr);
}

Result<ZipArchive> ZipArchive::fromBytes(std::string content) {
  auto bytes = std::make_unique<std::string>(std::move(content));
  zip_t* zip = nullptr;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  if (source) {
    zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) zip_source_free(source);
  }
  const int code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (!zip) return openFailure(code);
  return ZipArchive(zip, std::move(bytes));
}

ZipArchive::ZipArchive(zip_t* zip, std::unique_ptr<std::string> bytes) : zip_(zip), bytes_(std::move(bytes)) {
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!entry) continue;
    const auto index = static_cast<zip_uint64_t>(i);
    const auto [at, added] = exact_.insert_or_assign(entry, index);
    if (!added && !duplicate_) duplicate_ = at->first;
    folded_.insert_or_assign(foldedPartName(entry), index);
  }
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (zip_) zip_discard(zip_);
    zip_ = other.zip_;
    bytes_ = std::move(other.bytes_);
    exact_ = std::move(other.exact_);
    folded_ = std::move(other.folded_);
    duplicate_ = std::move(other.duplicate_);
    other.zip_ = nullptr;
  }
  return *this;
}

std::string duplicateEntryReason(const std::string& name) {
  return "the zip holds two entries named \"" + name +
         "\": programs differ in which one they read, so nothing is written into it";
}

ZipArchive::~ZipArchive() {
  if (zip_) zip_discard(zip_);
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
  if (inMemory_) {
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

std::optional<ZipEntryStream> ZipEntryStream::openPiped(const ZipArchive& archive, zip_uint64_t index,
                                                        const zip_stat_t& st, const std::string& name,
                                                        const EntryReading& how) {
  zip_file_t* raw = zip_fopen_index(archive.handle(), index, ZIP_FL_COMPRESSED);
  if (!raw) return std::nullopt;
  auto fetch = [raw, name](char* buffer, std::size_t capacity) -> Result<std::size_t> {
    const zip_int64_t got = zip_fread(raw, buffer, capacity);
    if (got < 0)
      return makeError(ErrorCode::Damaged,
                       name + ": the zip entry is damaged: " + zip_error_strerror(zip_file_get_error(raw)));
    return static_cast<std::size_t>(got);
  };
  InflatePipe::Entry entry{name, st.comp_method == ZIP_CM_DEFLATE, st.comp_size, st.size, st.crc};
  auto pipe = InflatePipe::start(std::move(entry), std::move(fetch), how.rings);
  if (!pipe) {
    zip_fclose(raw);
    return std::nullopt;
  }
  return ZipEntryStream(raw, name, st.size, std::move(*pipe));
}

Result<ZipEntryStream> ZipEntryStream::open(const ZipArchive& archive, zip_uint64_t index, std::uint64_t ceiling,
                                            const EntryReading& how) {
  zip_stat_t st;
  zip_stat_init(&st);
  const char* rawName = zip_get_name(archive.handle(), index, ZIP_FL_ENC_GUESS);
  std::string name = rawName ? rawName : "?";
  if (zip_stat_index(archive.handle(), index, 0, &st) != 0)
    return makeError(ErrorCode::Damaged, name + ": the zip entry cannot be read");
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return makeError(ErrorCode::Encrypted, name + ": encrypted zip entries are not supported");
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    return makeError(ErrorCode::Unsupported, name + ": the zip entry uses an unsupported compression method");
  if (!(st.valid & ZIP_STAT_SIZE)) return makeError(ErrorCode::Damaged, name + ": the zip entry has no size");
  if (st.size > ceiling)
    return makeError(ErrorCode::TooLarge,
                     name + ": the part is larger than the " + std::to_string(ceiling >> 20) + " MiB that are read");
  const bool knownSize =
      (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC) && (st.valid & ZIP_STAT_COMP_METHOD);
  if (knownSize && (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE)) {
    if (st.size <= how.wholeEntryBytes && st.comp_size <= mostCompressedBytes(st.size)) {
      auto whole = inflateWhole(archive.handle(), index, st, name);
      if (!whole) return whole.error();
      return ZipEntryStream(std::move(*whole), std::move(name));
    }
    // Where no thread or no inflater can be had, libzip still reads the entry on this thread.
    if (auto piped = openPiped(archive, index, st, name, how)) return std::move(*piped);
  }
  zip_file_t* file = zip_fopen_index(archive.handle(), index, 0);
  if (!file)
    return makeError(ErrorCode::Damaged, name + ": the zip entry cannot be opened: " + zip_strerror(archive.handle()));
  return ZipEntryStream(file, std::move(name), st.size);
}

ZipEntryStream::ZipEntryStream(zip_file_t* file, std::string name, std::uint64_t declared,
                               std::unique_ptr<InflatePipe> pipe)
    : file_(file), name_(std::move(name)), declared_(declared), pipe_(std::move(pipe)) {}

ZipEntryStream::ZipEntryStream(std::string whole, std::string name)
    : file_(nullptr), name_(std::move(name)), declared_(whole.size()), whole_(std::move(whole)), inMemory_(true) {}

ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept
    : file_(other.file_),
      name_(std::move(other.name_)),
      declared_(other.declared_),
      done_(other.done_),
      whole_(std::move(other.whole_)),
      inMemory_(other.inMemory_),
      pipe_(std::move(other.pipe_)) {
  other.file_ = nullptr;
}

ZipEntryStream::~ZipEntryStream() {
  // The inflater thread is joined before the file it was fed from goes.
  pipe_.reset();
  if (file_) zip_fclose(file_);
}

Result<std::size_t> ZipEntryStream::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return std::size_t{0};
  if (inMemory_) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, declared_ - done_));
    std::memcpy(buffer, whole_.data() + done_, n);
    done_ += n;
    return n;
  }
  if (pipe_) {
    auto n = pipe_->read(buffer, capacity);
    if (n) done_ += *n;
    return n;
  }
  // Ask for one byte more than may remain, so that an entry longer than it claims shows.
  const auto ask = static_cast<zip_uint64_t>(std::min<std::uint64_t>(capacity, remaining()));
  const zip_int64_t n = zip_fread(file_, buffer, ask);
  if (n < 0) {
    zip_error_t* error = zip_file_get_error(file_);
    return makeError(ErrorCode::Damaged, name_ + ": the zip entry is damaged: " + zip_error_strerror(error));
  }
  done_ += static_cast<std::uint64_t>(n);
  if (done_ > declared_)
    return makeError(ErrorCode::Damaged, name_ + ": the zip entry holds more data than its declared " +
                                             std::to_string(declared_) + " bytes");
  return static_cast<std::size_t>(n);
}

}  // namespace tablinor::spreadsheet::package
