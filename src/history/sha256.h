// SHA-256 of a file's bytes, by OpenSSL's libcrypto (opened on the first hash), as lowercase hex.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace tablinor::history {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* data, std::size_t size);
  // Ends the digest. Fails when libcrypto could not be loaded (add() then did nothing).
  Result<std::string> hex();

 private:
  void* context_;  // EVP_MD_CTX, kept out of this header; null without libcrypto
};

Result<std::string> sha256OfFile(const std::filesystem::path& path);

}  // namespace tablinor::history
