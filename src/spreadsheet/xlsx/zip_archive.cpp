/*
 * Opens a zip container read-only through libzip, finds entries by name and streams their
 * decompressed bytes under a size limit. ZipArchive owns the libzip handle and ZipEntryStream owns
 * one open entry; both hand ownership over when moved. A stream reads through its archive's
 * handle, so the archive has to stay open for as long as the stream is read. The size an entry
 * declares is checked when it is opened, and the bytes delivered are checked against it on each
 * read.
 */
#include "spreadsheet/xlsx/zip_archive.h"

#include <algorithm>

namespace tablinor::spreadsheet::xlsx {
namespace {

// The text is copied before zip_error_fini, because the string from zip_error_strerror belongs to
// the error object.
std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Part names compare without regard to letter case; some writers separate folders with backslashes.
bool samePartName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds ASCII letters only, independent of the locale: "XL\Workbook.xml" matches
           // "xl/workbook.xml".
           auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c == '\\' ? '/' : c; };
           return fold(x) == fold(y);
         });
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!zip) {
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ)
      return makeError(ErrorCode::Io, "cannot read the file: " + zipErrorText(code));
    return makeError(ErrorCode::Damaged, "the zip container is damaged: " + zipErrorText(code));
  }
  return ZipArchive(zip);
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  // Without this check a self-move would discard the handle it is about to keep. The source is
  // left null so that its destructor does not discard the handle a second time.
  if (this != &other) {
    if (zip_) zip_discard(zip_);
    zip_ = other.zip_;
    other.zip_ = nullptr;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (zip_) zip_discard(zip_);
}

std::optional<zip_uint64_t> ZipArchive::locate(std::string_view name) const {
  const std::string wanted(name);
  // An exact match wins over one that differs in case or separator; failing that, the scan below
  // takes the first match in archive order.
  const zip_int64_t exact = zip_name_locate(zip_, wanted.c_str(), ZIP_FL_ENC_GUESS);
  if (exact >= 0) return static_cast<zip_uint64_t>(exact);
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (entry && samePartName(entry, name)) return static_cast<zip_uint64_t>(i);
  }
  return std::nullopt;
}

Result<std::string> ZipArchive::readAll(zip_uint64_t index, std::uint64_t ceiling) const {
  auto stream = ZipEntryStream::open(*this, index, ceiling);
  if (!stream) return stream.error();
  std::string content;
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t used = content.size();
    // Grows by a full chunk, then trims to what arrived, until a read returns 0. With full reads,
    // 150,000 bytes arrive as 65,536, 65,536 and 18,928.
    content.resize(used + kChunk);
    auto n = stream->read(content.data() + used, kChunk);
    if (!n) return n.error();
    content.resize(used + *n);
    if (*n == 0) break;
  }
  return content;
}

Result<ZipEntryStream> ZipEntryStream::open(const ZipArchive& archive, zip_uint64_t index, std::uint64_t ceiling) {
  zip_stat_t st;
  zip_stat_init(&st);
  const char* rawName = zip_get_name(archive.handle(), index, ZIP_FL_ENC_GUESS);
  std::string name = rawName ? rawName : "?";
  if (zip_stat_index(archive.handle(), index, 0, &st) != 0)
    return makeError(ErrorCode::Damaged, name + ": the zip entry cannot be read");
  // The valid bits say which fields libzip filled in; a field is looked at only when its bit is
  // set.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return makeError(ErrorCode::Encrypted, name + ": encrypted zip entries are not supported");
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    return makeError(ErrorCode::Unsupported, name + ": the zip entry uses an unsupported compression method");
  if (!(st.valid & ZIP_STAT_SIZE)) return makeError(ErrorCode::Damaged, name + ": the zip entry has no size");
  // Refused before anything is decompressed; a size equal to the ceiling passes. The shift turns
  // bytes into MiB for the message.
  if (st.size > ceiling)
    return makeError(ErrorCode::TooLarge, name + ": the part is larger than the " +
                                              std::to_string(ceiling >> 20) + " MiB that are read");
  zip_file_t* file = zip_fopen_index(archive.handle(), index, 0);
  if (!file)
    return makeError(ErrorCode::Damaged, name + ": the zip entry cannot be opened: " + zip_strerror(archive.handle()));
  return ZipEntryStream(file, std::move(name), st.size);
}

ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept
    : file_(other.file_), name_(std::move(other.name_)), declared_(other.declared_), done_(other.done_) {
  // The moved-from stream must not close the entry that now belongs to this one.
  other.file_ = nullptr;
}

ZipEntryStream::~ZipEntryStream() {
  if (file_) zip_fclose(file_);
}

Result<std::size_t> ZipEntryStream::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return std::size_t{0};
  // Ask for one byte more than may remain, so that an entry longer than it claims shows.
  const std::uint64_t allowed = declared_ - done_ + 1;
  // With 100 bytes declared and 100 already read, this asks for 1: getting 0 is the normal end,
  // getting 1 brings done_ to 101 and fails below.
  const auto ask = static_cast<zip_uint64_t>(std::min<std::uint64_t>(capacity, allowed));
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

}  // namespace tablinor::spreadsheet::xlsx
