#include "common/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tablinor {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error openFailure(int err) {
  return makeError(err == ENOENT ? ErrorCode::NotFound : ErrorCode::Io,
                   std::string("cannot open: ") + std::strerror(err));
}

// Reads until `size` bytes or the end of the file; retries interrupted reads. A read that gives
// less than asked and reaches `knownEnd` (the size fstat gave) ends it there: the file holds no
// more than it had then, and the call that would only see the end is saved.
Result<std::size_t> readFully(int fd, char* out, std::size_t size, std::size_t knownEnd = SIZE_MAX) {
  std::size_t used = 0;
  while (used < size) {
    const ssize_t n = ::read(fd, out + used, size - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return makeError(ErrorCode::Io, std::string("read error: ") + std::strerror(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used == knownEnd) break;
  }
  return used;
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
  FileDescriptor file(path);
  if (file.get() < 0) return openFailure(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return makeError(ErrorCode::Io, std::string("cannot read: ") + std::strerror(errno));
  // The size the file has now, one byte more to see it grow; then on in chunks if it did.
  const auto expected = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  if (expected > maxBytes) return makeError(ErrorCode::TooLarge, "file too large");
  std::string bytes(expected + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    auto n = readFully(file.get(), bytes.data() + used, bytes.size() - used, used == 0 ? expected : SIZE_MAX);
    if (!n) return n.error();
    used += *n;
    if (used < bytes.size()) break;
    if (used > maxBytes) return makeError(ErrorCode::TooLarge, "file too large");
    bytes.resize(std::min(maxBytes + 1, bytes.size() + (std::size_t{64} << 10)));
  }
  bytes.resize(used);
  return bytes;
}

Result<FileSnapshot> readFileSnapshot(const std::filesystem::path& path, std::size_t wholeUpTo, std::size_t headBytes,
                                      WantsWhole wantsWhole) {
  FileDescriptor file(path);
  if (file.get() < 0) return openFailure(errno);
  auto identity = identityOfDescriptor(file.get());
  if (!identity) return identity.error();
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(identity->size, 0));
  // A file that may be wanted whole is read whole at once, with one byte more than its size to
  // see it grow; one not wanted whole (a text file that streams itself) is then cut to its head.
  const std::size_t asked = size <= wholeUpTo ? std::max(size + 1, headBytes) : headBytes;
  FileSnapshot snapshot{*identity, std::string(asked, '\0'), false};
  auto read = readFully(file.get(), snapshot.bytes.data(), asked, size);
  if (!read) return read.error();
  const std::size_t got = *read;
  if (got < headBytes) {
    // The end came before the head was full: the whole file is in hand.
    snapshot.bytes.resize(got);
    snapshot.whole = got <= wholeUpTo;
    return snapshot;
  }
  snapshot.whole = size <= wholeUpTo && size >= headBytes && got <= size &&
                   wantsWhole(std::string_view(snapshot.bytes).substr(0, headBytes));
  snapshot.bytes.resize(snapshot.whole ? got : headBytes);
  return snapshot;
}

}  // namespace tablinor
