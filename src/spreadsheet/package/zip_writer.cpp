#include "spreadsheet/package/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <libdeflate.h>

#include "common/atomic_file.h"
#include "common/file_bytes.h"
#include "spreadsheet/package/libzip_on_demand.h"

namespace tablinor::spreadsheet::package {
// libzip is opened on the first write (writeChangedArchive requires it).
using namespace libzip_on_demand;

namespace {

// The workbook's bytes into the (empty) temporary file. By hand rather than by
// std::filesystem::copy_file, which reports a full disk as "Input/output error".
Result<void> copyWorkbook(const std::filesystem::path& source, const std::filesystem::path& temp) {
  const auto failed = [](int err) {
    return makeError(ErrorCode::Io, std::string("cannot copy the workbook: ") + std::strerror(err));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.c_str(), "rb"), &std::fclose);
  if (!in) return failed(errno);
  // Opened as writeIntoTemporary opens it, without a create or a truncation.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::fdopen(fd, "wb"), &std::fclose);
  if (!out) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  char buffer[1 << 16];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, in.get()))
    if (std::fwrite(buffer, 1, n, out.get()) != n) return failed(errno);
  if (std::ferror(in.get())) return failed(errno);
  if (std::fclose(out.release()) != 0) return failed(errno);
  return {};
}

// zlib's default level: close to what spreadsheet programs write, several times faster than 9.
constexpr int kDeflateLevel = 6;

// A zip source that hands libzip one part's raw-deflated bytes and says so in its stat, so that
// libzip copies them instead of compressing again.
struct PrecompressedSource {
  const DeflatedPart* part;
  time_t mtime;
  std::size_t offset = 0;
  zip_error_t error;
};

zip_int64_t precompressedCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<PrecompressedSource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN: source->offset = 0; return 0;
    case ZIP_SOURCE_READ: {
      const std::size_t left = source->part->compressed.size() - source->offset;
      const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(length));
      std::memcpy(data, source->part->compressed.data() + source->offset, n);
      source->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
      st->size = source->part->size;
      st->comp_size = source->part->compressed.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = source->part->crc;
      st->encryption_method = ZIP_EM_NONE;
      st->mtime = source->mtime;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

Error archiveError(zip_t* zip, const std::string& what) {
  return makeError(ErrorCode::Io, what + ": " + zip_strerror(zip));
}

}  // namespace

namespace {

// One compressor per thread, made on first use: it holds no state between calls.
libdeflate_compressor* compressor() {
  struct Owner {
    libdeflate_compressor* c = libdeflate_alloc_compressor(kDeflateLevel);
    ~Owner() { libdeflate_free_compressor(c); }
  };
  thread_local Owner owner;
  return owner.c;
}

const Error kCannotCompress{ErrorCode::Io, "cannot compress the changed part"};

}  // namespace

Deflater::~Deflater() {
  if (streaming_) deflateEnd(&stream_);
}

Result<void> Deflater::startStream() {
  if (deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return kCannotCompress;
  streaming_ = true;
  part_.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::string held = std::move(held_);
  held_ = std::string();
  return add(held);
}

Result<void> Deflater::run(std::string_view bytes, int flush) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream_.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    const std::size_t used = part_.compressed.size();
    const std::size_t room = std::max<std::size_t>(64 * 1024, bytes.size() / 4);
    part_.compressed.resize(used + room);
    stream_.next_out = reinterpret_cast<Bytef*>(part_.compressed.data() + used);
    stream_.avail_out = static_cast<uInt>(room);
    const int status = deflate(&stream_, flush);
    part_.compressed.resize(used + room - stream_.avail_out);
    if (status == Z_STREAM_ERROR) return kCannotCompress;
    if (flush == Z_FINISH ? status == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) break;
  }
  return {};
}

Result<void> Deflater::add(std::string_view bytes) {
  if (finished_) return kCannotCompress;
  if (!streaming_) {
    if (held_.size() + bytes.size() <= kWholeDeflateBytes) {
      held_.append(bytes);
      return {};
    }
    if (auto started = startStream(); !started) return started;
  }
  // zlib counts in 32-bit units: feed very large pieces in parts.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kPiece);
    part_.crc =
        static_cast<std::uint32_t>(crc32_z(part_.crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
    part_.size += piece.size();
    if (auto ok = run(piece, Z_NO_FLUSH); !ok) return ok;
    bytes.remove_prefix(piece.size());
  }
  return {};
}

Result<DeflatedPart> Deflater::finish() {
  if (finished_) return kCannotCompress;
  finished_ = true;
  if (streaming_) {
    if (auto ok = run({}, Z_FINISH); !ok) return ok.error();
    deflateEnd(&stream_);
    streaming_ = false;
    return std::move(part_);
  }
  libdeflate_compressor* c = compressor();
  if (!c) return kCannotCompress;
  // Into a buffer of this thread's, then into a string of the exact size: no large allocation
  // made and freed per part.
  thread_local std::vector<char> scratch;
  const std::size_t bound = libdeflate_deflate_compress_bound(c, held_.size());
  if (scratch.size() < bound) scratch.resize(bound);
  const std::size_t n = libdeflate_deflate_compress(c, held_.data(), held_.size(), scratch.data(), bound);
  if (n == 0) return kCannotCompress;
  part_.compressed.assign(scratch.data(), n);
  part_.crc = libdeflate_crc32(0, held_.data(), held_.size());
  part_.size = held_.size();
  held_ = std::string();
  return std::move(part_);
}

namespace {

// The changed parts put into `zip` in place of the old ones, and the removed entries taken out.
Result<void> applyChanges(zip_t* zip, std::vector<EntryChange>& changes, const std::vector<zip_uint64_t>& removed) {
  for (auto& change : changes) {
    zip_stat_t st;
    if (zip_stat_index(zip, change.index, 0, &st) != 0) return archiveError(zip, "cannot read an entry");
    auto* state = new PrecompressedSource{&change.content, (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* part = zip_source_function(zip, &precompressedCallback, state);
    if (!part) {
      zip_error_fini(&state->error);
      delete state;
      return archiveError(zip, "cannot prepare a changed part");
    }
    if (zip_file_replace(zip, change.index, part, 0) != 0) {
      zip_source_free(part);
      return archiveError(zip, "cannot replace a changed part");
    }
  }
  for (const auto index : removed)
    if (zip_delete(zip, index) != 0) return archiveError(zip, "cannot remove an entry");
  return {};
}

// Up to this size the workbook is rewritten in memory and written once into the temporary:
// no copy of it on disk first, and no temporary file of libzip's own.
constexpr std::size_t kInMemoryArchive = std::size_t{8} << 20;

// The archive libzip wrote into `archive`, read out whole and written into `temp`.
Result<std::string> writeAll(const std::filesystem::path& temp, zip_source_t* archive) {
  const auto sourceFailed = [archive] {
    return makeError(ErrorCode::Io,
                     std::string("cannot write the workbook: ") + zip_error_strerror(zip_source_error(archive)));
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(archive, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return sourceFailed();
  if (zip_source_open(archive) != 0) return sourceFailed();
  std::unique_ptr<zip_source_t, int (*)(zip_source_t*)> opened(archive, zip_source_close);
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const zip_int64_t n = zip_source_read(archive, bytes.data() + got, bytes.size() - got);
    if (n < 0) return sourceFailed();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != bytes.size()) return makeError(ErrorCode::Io, "cannot write the workbook: the new archive came short");
  if (auto written = writeIntoTemporary(temp, bytes); !written) return written.error();
  return bytes;
}

Result<WrittenArchive> writeChangedArchiveInMemory(const std::string& bytes, const std::filesystem::path& temp,
                                                   std::vector<EntryChange>& changes,
                                                   const std::vector<zip_uint64_t>& removed) {
  zip_error_t error;
  zip_error_init(&error);
  // Handed over to libzip, which may write into the buffer it was given as it writes the new
  // archive (and frees it with the source).
  void* owned = std::malloc(std::max<std::size_t>(bytes.size(), 1));
  if (!owned) return makeError(ErrorCode::TooLarge, "not enough memory to rewrite the workbook");
  std::memcpy(owned, bytes.data(), bytes.size());
  zip_source_t* archive = zip_source_buffer_create(owned, bytes.size(), 1, &error);
  if (!archive) {
    std::free(owned);
    zip_error_fini(&error);
    return makeError(ErrorCode::Io, "cannot read the workbook again");
  }
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> ownArchive(archive, zip_source_free);
  zip_t* zip = zip_open_from_source(archive, 0, &error);
  zip_error_fini(&error);
  // A source libzip could not open stays ours alone; kept before the open, it would leak here.
  if (!zip) return makeError(ErrorCode::Io, "cannot read the workbook again");
  // The archive took the source over: kept past zip_close, which writes the new archive into it.
  zip_source_keep(archive);
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(zip, zip_discard);
  if (auto applied = applyChanges(zip, changes, removed); !applied) return applied.error();
  if (zip_close(zip) != 0) return archiveError(zip, "cannot write the workbook");
  guard.release();
  auto written = writeAll(temp, archive);
  if (!written) return written.error();
  return WrittenArchive{std::move(*written)};
}

}  // namespace

Result<WrittenArchive> writeChangedArchive(const std::filesystem::path& source, const std::filesystem::path& temp,
                                           std::vector<EntryChange>& changes,
                                           const std::vector<zip_uint64_t>& removed) {
  if (auto loaded = libzip_on_demand::require(); !loaded) return loaded.error();
  if (auto bytes = readWholeFile(source, kInMemoryArchive))
    return writeChangedArchiveInMemory(*bytes, temp, changes, removed);
  else if (bytes.error().code != ErrorCode::TooLarge) return bytes.error();
  if (auto copied = copyWorkbook(source, temp); !copied) return copied.error();
  int code = 0;
  zip_t* zip = zip_open(temp.c_str(), 0, &code);
  if (!zip) return makeError(ErrorCode::Io, "cannot reopen the copied workbook");
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(zip, zip_discard);
  if (auto applied = applyChanges(zip, changes, removed); !applied) return applied.error();
  if (zip_close(zip) != 0) return archiveError(zip, "cannot write the workbook");
  guard.release();
  return WrittenArchive{};
}

}  // namespace tablinor::spreadsheet::package
