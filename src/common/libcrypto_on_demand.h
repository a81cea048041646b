// OpenSSL's libcrypto, opened on first use: only decrypting a workbook and the undo journal's
// hashes of a write-back need it, so a run that only reads plain files never maps it. The
// functions below stand for libcrypto's own of the same names (common/shared_library.h); code
// that calls them brings them in with `using namespace libcrypto_on_demand;` and calls require()
// before any of them.
//
// Dynamically, not from libcrypto.a: the legacy provider (RC4 of the old formats) is a module
// linked to libcrypto.so, and libzip brings that too, so a static copy would mean two OpenSSLs,
// each with its own state, in one process.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "common/result.h"
#include "common/shared_library.h"

// Every libcrypto function the program calls.
// clang-format off
#define TABLINOR_LIBCRYPTO_FUNCTIONS(F)  \
  F(EVP_CIPHER_CTX_free)                 \
  F(EVP_CIPHER_CTX_new)                  \
  F(EVP_CIPHER_CTX_set_key_length)       \
  F(EVP_CIPHER_CTX_set_padding)          \
  F(EVP_CIPHER_fetch)                    \
  F(EVP_CIPHER_free)                     \
  F(EVP_DecodeBlock)                     \
  F(EVP_DecryptInit_ex2)                 \
  F(EVP_DecryptUpdate)                   \
  F(EVP_DigestFinal_ex)                  \
  F(EVP_DigestInit_ex)                   \
  F(EVP_DigestInit_ex2)                  \
  F(EVP_DigestUpdate)                    \
  F(EVP_MD_CTX_free)                     \
  F(EVP_MD_CTX_new)                      \
  F(EVP_MD_fetch)                        \
  F(EVP_MD_free)                         \
  F(EVP_MD_get_size)                     \
  F(EVP_sha256)                          \
  F(OSSL_LIB_CTX_free)                   \
  F(OSSL_LIB_CTX_new)                    \
  F(OSSL_PROVIDER_load)                  \
  F(OSSL_PROVIDER_unload)
// clang-format on

namespace tablinor::libcrypto_on_demand {

// libcrypto and every function of the list, loaded on the first call; fails while the library
// or one of the functions is missing, with the reason.
Result<void> require();

TABLINOR_LIBCRYPTO_FUNCTIONS(TABLINOR_ON_DEMAND_FUNCTION)

}  // namespace tablinor::libcrypto_on_demand
