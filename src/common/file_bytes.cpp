#include "common/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Reads until `size` bytes or the end of the file; retries interrupted reads.
Result<std::size_t> readFully(int fd, char* out, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    const ssize_t n = ::read(fd, out + used, size - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return makeError(ErrorCode::Io, std::string("read error: ") + std::strerror(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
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
    auto n = readFully(file.get(), bytes.data() + used, bytes.size() - used);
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
  FileSnapshot snapshot{*identity, std::string(headBytes, '\0'), false};
  auto head = readFully(file.get(), snapshot.bytes.data(), headBytes);
  if (!head) return head.error();
  snapshot.bytes.resize(*head);
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(identity->size, 0));
  if (*head < headBytes) {
    // The end came first: the whole file is in hand.
    snapshot.whole = *head <= wholeUpTo;
    return snapshot;
  }
  if (size > wholeUpTo || size < headBytes || !wantsWhole(snapshot.bytes)) return snapshot;
  // The rest, and one byte more than the size the file has, to see it grow.
  snapshot.bytes.resize(size + 1);
  auto rest = readFully(file.get(), snapshot.bytes.data() + headBytes, size + 1 - headBytes);
  if (!rest) return rest.error();
  const std::size_t total = headBytes + *rest;
  snapshot.whole = total <= size;
  snapshot.bytes.resize(snapshot.whole ? total : headBytes);
  return snapshot;
}

}  // namespace tablinor
