#include "spreadsheet/crypto/office_crypto.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>

#include "common/libcrypto_on_demand.h"
#include "common/little_endian.h"
#include "spreadsheet/package/xml_parser.h"
#include "spreadsheet/xls/biff_record_types.h"

namespace tablinor::spreadsheet::crypto {
// libcrypto is opened on the first decryption that needs it (the public functions below require
// it before anything here runs).
using namespace libcrypto_on_demand;

namespace {

// ---------------------------------------------------------------------------------------------
// libcrypto in a context of our own: the default provider for AES, MD5 and the SHA family, the
// legacy one for the RC4 of the old formats.

class Library {
 public:
  static const Library& get() {
    static const Library library;
    return library;
  }
  OSSL_LIB_CTX* context() const { return context_; }

 private:
  Library() : context_(OSSL_LIB_CTX_new()) {
    if (!context_) return;
    default_ = OSSL_PROVIDER_load(context_, "default");
    legacy_ = OSSL_PROVIDER_load(context_, "legacy");
  }
  ~Library() {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
    if (context_) OSSL_LIB_CTX_free(context_);
  }
  OSSL_LIB_CTX* context_;
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
};

Error unavailable(std::string_view algorithm) {
  return makeError(ErrorCode::Unsupported,
                   "the decryption needs " + std::string(algorithm) + ", which this system's OpenSSL does not offer");
}

Error damaged(std::string why) { return makeError(ErrorCode::Damaged, "damaged encryption data: " + why); }

Error wrongPassword() { return makeError(ErrorCode::Encrypted, std::string(kNeedsPassword)); }

// One hash function, reused for many digests (the key derivations run tens of thousands).
class Hasher {
 public:
  static Result<Hasher> make(const char* name) {
    Hasher h(EVP_MD_fetch(Library::get().context(), name, nullptr), EVP_MD_CTX_new());
    if (!h.md_ || !h.ctx_) return unavailable(name);
    return h;
  }
  std::size_t size() const { return static_cast<std::size_t>(EVP_MD_get_size(md_.get())); }

  // The digest of the parts joined. libcrypto fails here only when out of memory, which the
  // rest of the program does not survive either; an empty digest then fails every verifier.
  std::string operator()(std::initializer_list<std::string_view> parts) {
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex2(ctx_.get(), md_.get(), nullptr) == 1;
    for (std::string_view part : parts) ok = ok && EVP_DigestUpdate(ctx_.get(), part.data(), part.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &length) == 1;
    out.resize(ok ? length : 0);
    return out;
  }

  // The password hashing of standard and agile encryption: `count` times h = H(i as 4 bytes, h),
  // i counting from 0, in one buffer (this loop is nearly all of an encrypted file's open time).
  std::string iterated(std::string h, std::uint32_t count) {
    std::array<unsigned char, 4 + EVP_MAX_MD_SIZE> buffer{};
    if (h.size() > EVP_MAX_MD_SIZE) return {};
    std::memcpy(buffer.data() + 4, h.data(), h.size());
    const std::size_t length = 4 + h.size();
    unsigned int written = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      buffer[0] = static_cast<unsigned char>(i & 0xFF);
      buffer[1] = static_cast<unsigned char>((i >> 8) & 0xFF);
      buffer[2] = static_cast<unsigned char>((i >> 16) & 0xFF);
      buffer[3] = static_cast<unsigned char>(i >> 24);
      if (EVP_DigestInit_ex2(ctx_.get(), md_.get(), nullptr) != 1 ||
          EVP_DigestUpdate(ctx_.get(), buffer.data(), length) != 1 ||
          EVP_DigestFinal_ex(ctx_.get(), buffer.data() + 4, &written) != 1 || 4 + written != length)
        return {};
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()) + 4, h.size());
  }

 private:
  Hasher(EVP_MD* md, EVP_MD_CTX* ctx) : md_(md, EVP_MD_free), ctx_(ctx, EVP_MD_CTX_free) {}
  std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> md_;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// One cipher, decrypting without padding; rekeyed for every block or segment.
class Decipher {
 public:
  static Result<Decipher> make(const std::string& name) {
    Decipher d(EVP_CIPHER_fetch(Library::get().context(), name.c_str(), nullptr), EVP_CIPHER_CTX_new());
    if (!d.cipher_ || !d.ctx_) return unavailable(name);
    return d;
  }

  // Starts a new stream of decryption under `key` (and `iv`, for the chained modes).
  Result<void> start(std::string_view key, std::string_view iv = {}) {
    auto* ctx = ctx_.get();
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_DecryptInit_ex2(ctx, cipher_.get(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 || EVP_DecryptInit_ex2(ctx, nullptr, k, v, nullptr) != 1)
      return damaged("the key does not fit the cipher");
    return {};
  }

  // Decrypts `in` into `out` (the same size), going on from where the last call stopped.
  Result<void> update(std::string_view in, char* out) {
    int written = 0;
    if (in.empty()) return {};
    if (EVP_DecryptUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(out), &written,
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(written) != in.size())
      return damaged("the encrypted data do not fill whole cipher blocks");
    return {};
  }

  Result<std::string> run(std::string_view key, std::string_view iv, std::string_view in) {
    if (auto ok = start(key, iv); !ok) return ok.error();
    std::string out(in.size(), '\0');
    if (auto ok = update(in, out.data()); !ok) return ok.error();
    return out;
  }

 private:
  Decipher(EVP_CIPHER* cipher, EVP_CIPHER_CTX* ctx)
      : cipher_(cipher, EVP_CIPHER_free), ctx_(ctx, EVP_CIPHER_CTX_free) {}
  std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER*)> cipher_;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx_;
};

// ---------------------------------------------------------------------------------------------
// Little-endian fields.

using little_endian::get16;
using little_endian::get32;
using little_endian::get64;

std::string le32(std::uint32_t v) {
  std::string out;
  little_endian::append32(out, v);
  return out;
}

std::string utf16le(std::u16string_view password) {
  std::string out;
  out.reserve(password.size() * 2);
  for (char16_t c : password) little_endian::append16(out, c);
  return out;
}

// `bytes` cut or padded with `pad` to `size`, as the key and IV derivations ask.
std::string fitted(std::string bytes, std::size_t size, char pad) {
  bytes.resize(size, pad);
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// The CryptoAPI header and verifier shared by RC4 CryptoAPI (xls) and standard encryption (xlsx).

struct CryptoApiInfo {
  std::uint32_t flags = 0;
  std::uint32_t algorithm = 0;      // 0x6801 RC4, 0x660E/0x660F/0x6610 AES-128/192/256
  std::uint32_t hashAlgorithm = 0;  // 0x8004 SHA-1 (0 means the same)
  std::uint32_t keyBits = 0;
  std::string salt;
  std::string_view encryptedVerifier;
  std::string_view encryptedVerifierHash;
  std::uint32_t verifierHashSize = 0;
};

constexpr std::uint32_t kFlagAes = 0x20;
constexpr std::uint32_t kAlgRc4 = 0x6801;
constexpr std::uint32_t kAlgSha1 = 0x8004;

// From the 4-byte flags that follow the version to the end of the verifier.
Result<CryptoApiInfo> parseCryptoApi(std::string_view d) {
  CryptoApiInfo info;
  if (d.size() < 8) return damaged("the encryption header is cut short");
  const std::uint32_t headerSize = get32(d, 4);
  if (headerSize < 32 || headerSize > d.size() - 8) return damaged("the encryption header has a wrong size");
  const std::string_view header = d.substr(8, headerSize);
  info.flags = get32(header, 0);
  info.algorithm = get32(header, 8);
  info.hashAlgorithm = get32(header, 12);
  info.keyBits = get32(header, 16);
  const std::string_view verifier = d.substr(8 + headerSize);
  if (verifier.size() < 40) return damaged("the password verifier is cut short");
  if (get32(verifier, 0) != 16) return damaged("the salt is not 16 bytes");
  info.salt = std::string(verifier.substr(4, 16));
  info.encryptedVerifier = verifier.substr(20, 16);
  info.verifierHashSize = get32(verifier, 36);
  info.encryptedVerifierHash = verifier.substr(40);
  if (info.verifierHashSize != 20 || info.encryptedVerifierHash.size() < 20)
    return damaged("the verifier hash is not a SHA-1 digest");
  if (info.hashAlgorithm != 0 && info.hashAlgorithm != kAlgSha1)
    return makeError(ErrorCode::Unsupported, "encrypted with a hash algorithm that is not read");
  return info;
}

// ---------------------------------------------------------------------------------------------
// BIFF: FILEPASS and the records that stay in the clear.

namespace biff = spreadsheet::xls::record;

struct Filepass {
  bool biff8 = true;
  std::size_t end = 0;  // the first byte after the FILEPASS record
  std::string_view data;
};

std::optional<Filepass> findFilepass(std::string_view stream) {
  std::size_t at = 0;
  bool first = true;
  std::optional<bool> biff8;
  while (at + 4 <= stream.size()) {
    const std::uint16_t type = get16(stream, at);
    const std::size_t length = get16(stream, at + 2);
    if (at + 4 + length > stream.size()) return std::nullopt;
    const std::string_view data = stream.substr(at + 4, length);
    if (first && (type != biff::kBof || length < 2)) return std::nullopt;
    if (first) biff8 = get16(data, 0) == 0x0600;
    first = false;
    if (type == biff::kEof) return std::nullopt;
    if (type == biff::kFilepass) return Filepass{*biff8, at + 4 + length, data};
    at += 4 + length;
  }
  return std::nullopt;
}

// Calls span(first, count, recordLength) for every stretch of encrypted bytes after FILEPASS, in
// stream order: record data, except the records that are never encrypted and the lbPlyPos of
// BOUNDSHEET (the offsets a reader needs before decrypting). A record cut short ends the walk.
template <class Span>
Result<void> forEachEncryptedSpan(std::string_view stream, std::size_t from, Span&& span) {
  std::size_t at = from;
  while (at + 4 <= stream.size()) {
    const std::uint16_t type = get16(stream, at);
    const std::size_t length = get16(stream, at + 2);
    const std::size_t data = at + 4;
    if (data + length > stream.size()) break;
    at = data + length;
    switch (type) {
      case biff::kBof:
      case biff::kFilepass:
      case biff::kInterfaceHdr:
      case biff::kRrdHead:
      case biff::kUsrExcl:
      case biff::kFileLock:
      case biff::kRrdInfo: continue;
      case biff::kBoundSheet:
        if (length > 4)
          if (auto ok = span(data + 4, length - 4, length); !ok) return ok;
        continue;
      default:
        if (length > 0)
          if (auto ok = span(data, length, length); !ok) return ok;
    }
  }
  return {};
}

// RC4 in 1024-byte blocks keyed by the block's number in the stream; the key stream runs over
// every byte of a block, encrypted or not.
template <class BlockKey>
Result<std::string> decryptRc4Blocks(std::string_view stream, std::size_t from, BlockKey&& blockKey) {
  constexpr std::size_t kBlock = 1024;
  auto rc4 = Decipher::make("RC4");
  if (!rc4) return rc4.error();
  std::string out(stream);
  std::array<char, kBlock> plain{};
  std::size_t current = static_cast<std::size_t>(-1);
  auto ok = forEachEncryptedSpan(stream, from, [&](std::size_t first, std::size_t count, std::size_t) -> Result<void> {
    for (std::size_t q = first; q < first + count;) {
      const std::size_t block = q / kBlock;
      const std::size_t blockStart = block * kBlock;
      const std::size_t blockEnd = std::min(stream.size(), blockStart + kBlock);
      if (block != current) {
        if (block > 0xFFFFFFFFu) return makeError(ErrorCode::TooLarge, "the encrypted stream is too long");
        if (auto started = rc4->start(blockKey(static_cast<std::uint32_t>(block))); !started) return started;
        if (auto run = rc4->update(stream.substr(blockStart, blockEnd - blockStart), plain.data()); !run) return run;
        current = block;
      }
      const std::size_t until = std::min(first + count, blockEnd);
      std::memcpy(out.data() + q, plain.data() + (q - blockStart), until - q);
      q = until;
    }
    return {};
  });
  if (!ok) return ok.error();
  return out;
}

// RC4 with an MD5 key (FILEPASS RC4 version 1.1).
Result<std::string> decryptBiffRc4(std::string_view stream, const Filepass& pass, std::u16string_view password) {
  const std::string_view d = pass.data;
  if (d.size() < 54) return damaged("the RC4 FILEPASS record is cut short");
  auto md5 = Hasher::make("MD5");
  if (!md5) return md5.error();
  const std::string_view salt = d.substr(6, 16);
  const std::string h0 = (*md5)({utf16le(password)}).substr(0, 5);
  std::string repeated;
  for (int i = 0; i < 16; ++i) repeated += h0 + std::string(salt);
  const std::string h1 = (*md5)({repeated}).substr(0, 5);
  auto blockKey = [&](std::uint32_t block) { return (*md5)({h1, le32(block)}); };

  auto rc4 = Decipher::make("RC4");
  if (!rc4) return rc4.error();
  auto verifier = rc4->run(blockKey(0), {}, d.substr(22, 32));
  if (!verifier) return verifier.error();
  if ((*md5)({verifier->substr(0, 16)}) != verifier->substr(16, 16)) return wrongPassword();
  return decryptRc4Blocks(stream, pass.end, blockKey);
}

// RC4 with a SHA-1 key, as the CryptoAPI providers write it.
Result<std::string> decryptBiffRc4CryptoApi(std::string_view stream, const Filepass& pass,
                                            std::u16string_view password) {
  auto info = parseCryptoApi(pass.data.substr(6));
  if (!info) return info.error();
  if (info->algorithm != kAlgRc4) return makeError(ErrorCode::Unsupported, "encrypted with a cipher that is not read");
  const std::uint32_t keyBits = info->keyBits == 0 ? 40 : info->keyBits;
  if (keyBits < 40 || keyBits > 128 || keyBits % 8 != 0) return damaged("the RC4 key size is not possible");
  auto sha1 = Hasher::make("SHA1");
  if (!sha1) return sha1.error();
  const std::string h0 = (*sha1)({info->salt, utf16le(password)});
  // A 40-bit key is used as 128 bits whose last 88 are zero.
  auto blockKey = [&](std::uint32_t block) {
    std::string key = (*sha1)({h0, le32(block)}).substr(0, keyBits / 8);
    return keyBits == 40 ? fitted(std::move(key), 16, '\0') : key;
  };

  auto rc4 = Decipher::make("RC4");
  if (!rc4) return rc4.error();
  std::string encrypted = std::string(info->encryptedVerifier) + std::string(info->encryptedVerifierHash.substr(0, 20));
  auto verifier = rc4->run(blockKey(0), {}, encrypted);
  if (!verifier) return verifier.error();
  if ((*sha1)({verifier->substr(0, 16)}) != verifier->substr(16, 20)) return wrongPassword();
  return decryptRc4Blocks(stream, pass.end, blockKey);
}

// The XOR obfuscation of Excel 95 and of Excel 97 with "weak" encryption. Its key, verifier and
// pad tables are those of the format; no library implements it.
namespace xor1 {

constexpr std::array<std::uint16_t, 15> kInitialCode = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                                        0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
constexpr std::array<std::uint16_t, 105> kXorMatrix = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
constexpr std::array<std::uint8_t, 15> kPad = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                               0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

// The password as the single bytes the method works on: each character's low byte, or its high
// byte where the low one is zero. At most 15 characters count.
std::string singleBytes(std::u16string_view password) {
  std::string out;
  for (char16_t c : password.substr(0, 15)) out += static_cast<char>((c & 0xFF) ? (c & 0xFF) : (c >> 8));
  return out;
}

std::uint16_t key(std::string_view pw) {
  std::uint16_t k = kInitialCode[pw.size() - 1];
  std::size_t element = kXorMatrix.size() - 1;
  for (std::size_t i = pw.size(); i-- > 0;) {
    auto c = static_cast<std::uint8_t>(pw[i]);
    for (int bit = 0; bit < 7; ++bit, --element) {
      if (c & 0x40) k ^= kXorMatrix[element];
      c = static_cast<std::uint8_t>(c << 1);
    }
  }
  return k;
}

std::uint16_t verifier(std::string_view pw) {
  std::uint16_t v = 0;
  std::string bytes = std::string(1, static_cast<char>(pw.size())) + std::string(pw);
  for (std::size_t i = bytes.size(); i-- > 0;) {
    const std::uint16_t high = (v & 0x4000) ? 1 : 0;
    v = static_cast<std::uint16_t>(((v << 1) & 0x7FFF) | high);
    v ^= static_cast<std::uint8_t>(bytes[i]);
  }
  return v ^ 0xCE4B;
}

std::uint8_t xorRor(std::uint8_t a, std::uint8_t b) {
  const std::uint8_t x = a ^ b;
  return static_cast<std::uint8_t>((x >> 1) | (x << 7));
}

std::array<std::uint8_t, 16> array(std::string_view pw) {
  const std::uint16_t k = key(pw);
  const auto high = static_cast<std::uint8_t>(k >> 8);
  const auto low = static_cast<std::uint8_t>(k & 0xFF);
  std::array<std::uint8_t, 16> out{};
  std::size_t index = pw.size();
  if (index % 2 == 1) {
    out[index] = xorRor(kPad[0], high);
    --index;
    out[index] = xorRor(static_cast<std::uint8_t>(pw.back()), low);
  }
  while (index > 0) {
    --index;
    out[index] = xorRor(static_cast<std::uint8_t>(pw[index]), high);
    --index;
    out[index] = xorRor(static_cast<std::uint8_t>(pw[index]), low);
  }
  index = 15;
  // Counts down in pairs and ends at 0 or -1, by the parity of the password's length.
  int pad = 15 - static_cast<int>(pw.size());
  while (pad > 0) {
    out[index--] = xorRor(kPad[pad--], high);
    out[index--] = xorRor(kPad[pad--], low);
  }
  return out;
}

}  // namespace xor1

Result<std::string> decryptBiffXor(std::string_view stream, const Filepass& pass, std::u16string_view password) {
  const std::string_view d = pass.biff8 ? pass.data.substr(2) : pass.data;
  if (d.size() < 4) return damaged("the XOR FILEPASS record is cut short");
  const std::string pw = xor1::singleBytes(password);
  if (pw.empty() || xor1::key(pw) != get16(d, 0) || xor1::verifier(pw) != get16(d, 2)) return wrongPassword();
  const auto table = xor1::array(pw);
  std::string out(stream);
  auto ok = forEachEncryptedSpan(
      stream, pass.end, [&](std::size_t first, std::size_t count, std::size_t length) -> Result<void> {
        for (std::size_t q = first; q < first + count; ++q) {
          const auto x = static_cast<std::uint8_t>(static_cast<std::uint8_t>(stream[q]) ^ table[(q + length) % 16]);
          out[q] = static_cast<char>(static_cast<std::uint8_t>((x >> 5) | (x << 3)));
        }
        return {};
      });
  if (!ok) return ok.error();
  return out;
}

// ---------------------------------------------------------------------------------------------
// OOXML: standard and agile encryption of the package.

constexpr std::size_t kMaxEncryptionInfoBytes = 1 << 20;
constexpr std::uint32_t kMaxSpinCount = 1'000'000;  // Office writes 100,000; this is about a second
constexpr std::size_t kSegment = 4096;

// The package's declared size and its encrypted bytes.
Result<std::pair<std::uint64_t, std::string_view>> packageCipherText(std::string_view encryptedPackage) {
  if (encryptedPackage.size() < 8) return damaged("the encrypted package is cut short");
  const std::uint64_t size = get64(encryptedPackage, 0);
  const std::string_view cipher = encryptedPackage.substr(8);
  if (size > cipher.size()) return damaged("the encrypted package is shorter than it declares");
  return std::pair{size, cipher};
}

Result<std::string> decryptStandard(std::string_view info, std::string_view encryptedPackage,
                                    std::u16string_view password) {
  auto api = parseCryptoApi(info.substr(4));
  if (!api) return api.error();
  const std::uint32_t keyBits = api->keyBits;
  if (!(api->flags & kFlagAes) || api->algorithm < 0x660E || api->algorithm > 0x6610 ||
      keyBits != 128 + 64 * (api->algorithm - 0x660E))
    return makeError(ErrorCode::Unsupported, "encrypted with a cipher that is not read");
  if (api->encryptedVerifierHash.size() < 32) return damaged("the verifier hash is cut short");
  auto sha1 = Hasher::make("SHA1");
  if (!sha1) return sha1.error();
  const std::string h = sha1->iterated((*sha1)({api->salt, utf16le(password)}), 50000);
  const std::string final = (*sha1)({h, le32(0)});
  std::string inner(64, '\x36'), outer(64, '\x5C');
  for (std::size_t i = 0; i < final.size(); ++i) {
    inner[i] = static_cast<char>(inner[i] ^ final[i]);
    outer[i] = static_cast<char>(outer[i] ^ final[i]);
  }
  const std::string key = ((*sha1)({inner}) + (*sha1)({outer})).substr(0, keyBits / 8);

  auto aes = Decipher::make("AES-" + std::to_string(keyBits) + "-ECB");
  if (!aes) return aes.error();
  auto verifier = aes->run(key, {}, api->encryptedVerifier);
  if (!verifier) return verifier.error();
  auto verifierHash = aes->run(key, {}, api->encryptedVerifierHash.substr(0, 32));
  if (!verifierHash) return verifierHash.error();
  if ((*sha1)({*verifier}) != verifierHash->substr(0, 20)) return wrongPassword();

  auto cipher = packageCipherText(encryptedPackage);
  if (!cipher) return cipher.error();
  const auto [size, data] = *cipher;
  const std::size_t whole = (static_cast<std::size_t>(size) + 15) / 16 * 16;
  if (whole > data.size()) return damaged("the encrypted package is shorter than it declares");
  auto plain = aes->run(key, {}, data.substr(0, whole));
  if (!plain) return plain.error();
  plain->resize(static_cast<std::size_t>(size));
  return plain;
}

// The attributes of <keyData> and of the password's <encryptedKey>, as written.
struct AgileInfo {
  std::map<std::string, std::string, std::less<>> keyData;
  std::map<std::string, std::string, std::less<>> passwordKey;
};

class AgileInfoHandler final : public package::XmlHandler {
 public:
  explicit AgileInfoHandler(AgileInfo& info) : info_(info) {}
  void startElement(const package::XmlName& name, const char** attributes) override {
    static constexpr std::string_view kEncryption = "http://schemas.microsoft.com/office/2006/encryption";
    static constexpr std::string_view kPassword = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
    std::map<std::string, std::string, std::less<>>* into = nullptr;
    if (name.ns == kEncryption && name.local == "keyData") into = &info_.keyData;
    if (name.ns == kPassword && name.local == "encryptedKey") into = &info_.passwordKey;
    if (!into || !into->empty()) return;
    for (const char** a = attributes; a[0] && a[1]; a += 2) (*into)[std::string(package::splitName(a[0]).local)] = a[1];
  }
  void endElement(const package::XmlName&) override {}

 private:
  AgileInfo& info_;
};

std::optional<std::string> base64(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean += c;
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  const std::size_t padding = (clean.back() == '=') + (clean.size() >= 2 && clean[clean.size() - 2] == '=');
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// The parameters of one <keyData> or <encryptedKey>, checked.
struct AgileParameters {
  std::string hashName;
  std::size_t blockSize = 0;
  std::size_t keyBytes = 0;
  std::string salt;
  std::string cipherName;  // the OpenSSL name of the AES variant in CBC mode
};

std::optional<std::uint32_t> number(const std::map<std::string, std::string, std::less<>>& a, std::string_view name) {
  const auto it = a.find(name);
  if (it == a.end() || it->second.empty() || it->second.size() > 9 ||
      !std::all_of(it->second.begin(), it->second.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(it->second));
}

std::optional<std::string> binary(const std::map<std::string, std::string, std::less<>>& a, std::string_view name) {
  const auto it = a.find(name);
  return it == a.end() ? std::nullopt : base64(it->second);
}

Result<AgileParameters> agileParameters(const std::map<std::string, std::string, std::less<>>& a) {
  static const std::map<std::string, std::string, std::less<>> kHashes = {
      {"SHA1", "SHA1"}, {"SHA256", "SHA256"}, {"SHA384", "SHA384"}, {"SHA512", "SHA512"}, {"MD5", "MD5"}};
  AgileParameters p;
  const auto find = [&](std::string_view name) -> std::string_view {
    const auto it = a.find(name);
    return it == a.end() ? std::string_view{} : std::string_view(it->second);
  };
  if (find("cipherAlgorithm") != "AES" || find("cipherChaining") != "ChainingModeCBC")
    return makeError(ErrorCode::Unsupported, "encrypted with a cipher that is not read");
  const auto hash = kHashes.find(find("hashAlgorithm"));
  if (hash == kHashes.end())
    return makeError(ErrorCode::Unsupported, "encrypted with a hash algorithm that is not read");
  p.hashName = hash->second;
  const auto blockSize = number(a, "blockSize");
  const auto keyBits = number(a, "keyBits");
  auto salt = binary(a, "saltValue");
  if (!blockSize || *blockSize != 16 || !keyBits || (*keyBits != 128 && *keyBits != 192 && *keyBits != 256))
    return damaged("the key or block size is not one of AES");
  if (!salt || salt->empty() || salt->size() > 64) return damaged("the salt is missing or too long");
  p.blockSize = *blockSize;
  p.keyBytes = *keyBits / 8;
  p.salt = std::move(*salt);
  p.cipherName = "AES-" + std::to_string(*keyBits) + "-CBC";
  return p;
}

Result<std::string> decryptAgile(std::string_view info, std::string_view encryptedPackage,
                                 std::u16string_view password) {
  if (info.size() < 8) return damaged("the encryption information is cut short");
  AgileInfo parsed;
  {
    AgileInfoHandler handler(parsed);
    package::XmlParser parser(handler, "EncryptionInfo");
    if (auto done = parser.feed(info.substr(8), true); !done) return done.error();
  }
  if (parsed.keyData.empty()) return damaged("the encryption information has no keyData");
  if (parsed.passwordKey.empty())
    return makeError(ErrorCode::Encrypted, "encrypted for certificates, not with a password");
  auto data = agileParameters(parsed.keyData);
  if (!data) return data.error();
  auto key = agileParameters(parsed.passwordKey);
  if (!key) return key.error();
  const auto spinCount = number(parsed.passwordKey, "spinCount");
  if (!spinCount || *spinCount > kMaxSpinCount) return damaged("the spin count is missing or above 1,000,000");
  const auto verifierInput = binary(parsed.passwordKey, "encryptedVerifierHashInput");
  const auto verifierValue = binary(parsed.passwordKey, "encryptedVerifierHashValue");
  const auto keyValue = binary(parsed.passwordKey, "encryptedKeyValue");
  if (!verifierInput || !verifierValue || !keyValue) return damaged("the password verifier is missing");

  auto hash = Hasher::make(key->hashName.c_str());
  if (!hash) return hash.error();
  const std::string h = hash->iterated((*hash)({key->salt, utf16le(password)}), *spinCount);
  const auto derived = [&](std::string_view blockKey) { return fitted((*hash)({h, blockKey}), key->keyBytes, '\x36'); };
  static constexpr std::string_view kVerifierInputBlock{"\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79", 8};
  static constexpr std::string_view kVerifierValueBlock{"\xd7\xaa\x0f\x6d\x30\x61\x34\x4e", 8};
  static constexpr std::string_view kKeyValueBlock{"\x14\x6e\x0b\xe7\xab\xac\xd0\xd6", 8};
  const std::string iv = fitted(key->salt, key->blockSize, '\x36');

  auto aes = Decipher::make(key->cipherName);
  if (!aes) return aes.error();
  auto input = aes->run(derived(kVerifierInputBlock), iv, *verifierInput);
  if (!input) return input.error();
  auto value = aes->run(derived(kVerifierValueBlock), iv, *verifierValue);
  if (!value) return value.error();
  const std::string expected = (*hash)({input->substr(0, key->salt.size())});
  if (value->size() < expected.size() || value->substr(0, expected.size()) != expected) return wrongPassword();
  auto secret = aes->run(derived(kKeyValueBlock), iv, *keyValue);
  if (!secret) return secret.error();
  if (secret->size() < data->keyBytes) return damaged("the encrypted key is too short");
  secret->resize(data->keyBytes);

  auto cipher = packageCipherText(encryptedPackage);
  if (!cipher) return cipher.error();
  const auto [size, bytes] = *cipher;
  auto dataHash = Hasher::make(data->hashName.c_str());
  if (!dataHash) return dataHash.error();
  auto segments = Decipher::make(data->cipherName);
  if (!segments) return segments.error();
  std::string plain(static_cast<std::size_t>(size), '\0');
  std::string segment;
  for (std::size_t at = 0, index = 0; at < plain.size(); at += kSegment, ++index) {
    // The last segment is stored padded to whole cipher blocks.
    const std::size_t wanted = std::min(kSegment, plain.size() - at);
    const std::size_t stored = (wanted + data->blockSize - 1) / data->blockSize * data->blockSize;
    if (at + stored > bytes.size()) return damaged("the encrypted package is shorter than it declares");
    const std::string segmentIv =
        fitted((*dataHash)({data->salt, le32(static_cast<std::uint32_t>(index))}), data->blockSize, '\x36');
    auto decrypted = segments->run(*secret, segmentIv, bytes.substr(at, stored));
    if (!decrypted) return decrypted.error();
    std::memcpy(plain.data() + at, decrypted->data(), wanted);
  }
  return plain;
}

}  // namespace

bool biffIsEncrypted(std::string_view stream) { return findFilepass(stream).has_value(); }

Result<std::string> decryptBiffStream(std::string_view stream, std::u16string_view password) {
  const auto pass = findFilepass(stream);
  if (!pass) return makeError(ErrorCode::Unsupported, "the workbook is not encrypted");
  if (!pass->biff8) return decryptBiffXor(stream, *pass, password);
  if (pass->data.size() < 2) return damaged("the FILEPASS record is cut short");
  switch (get16(pass->data, 0)) {
    case 0: return decryptBiffXor(stream, *pass, password);
    case 1: break;
    default: return makeError(ErrorCode::Unsupported, "encrypted by a method that is not read");
  }
  // RC4 from here on; the XOR obfuscation above needs no libcrypto.
  if (auto loaded = libcrypto_on_demand::require(); !loaded) return loaded.error();
  if (pass->data.size() < 6) return damaged("the FILEPASS record is cut short");
  const std::uint16_t major = get16(pass->data, 2);
  const std::uint16_t minor = get16(pass->data, 4);
  if (major == 1 && minor == 1) return decryptBiffRc4(stream, *pass, password);
  if (major >= 2 && major <= 4 && minor == 2) return decryptBiffRc4CryptoApi(stream, *pass, password);
  return makeError(ErrorCode::Unsupported, "encrypted by a method that is not read");
}

Result<std::string> decryptOoxmlPackage(std::string_view encryptionInfo, std::string_view encryptedPackage,
                                        std::u16string_view password) {
  if (auto loaded = libcrypto_on_demand::require(); !loaded) return loaded.error();
  if (encryptionInfo.size() < 8) return damaged("the encryption information is cut short");
  if (encryptionInfo.size() > kMaxEncryptionInfoBytes) return damaged("the encryption information is too large");
  const std::uint16_t major = get16(encryptionInfo, 0);
  const std::uint16_t minor = get16(encryptionInfo, 2);
  if (major == 4 && minor == 4) return decryptAgile(encryptionInfo, encryptedPackage, password);
  if (major >= 2 && major <= 4 && minor == 2) return decryptStandard(encryptionInfo, encryptedPackage, password);
  return makeError(ErrorCode::Unsupported, "encrypted by a method that is not read");
}

}  // namespace tablinor::spreadsheet::crypto
