#include "history/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/libcrypto_on_demand.h"

namespace tablinor::history {
using namespace libcrypto_on_demand;

Sha256::Sha256() : context_(libcrypto_on_demand::require() ? EVP_MD_CTX_new() : nullptr) {
  if (context_) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  if (context_) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::add(const void* data, std::size_t size) {
  if (context_) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

Result<std::string> Sha256::hex() {
  if (!context_) {
    if (auto loaded = libcrypto_on_demand::require(); !loaded) return loaded.error();
    return makeError(ErrorCode::TooLarge, "no memory for a SHA-256 digest");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length);
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

Result<std::string> sha256OfFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return makeError(ErrorCode::Io, "cannot read " + path.string() + ": " + std::strerror(errno));
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return makeError(ErrorCode::Io, "cannot read " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    hash.add(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return hash.hex();
}

}  // namespace tablinor::history
