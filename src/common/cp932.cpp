#include "common/cp932.h"

#include "common/utf8.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace tablinor::cp932 {
namespace {

// Owns one iconv descriptor; closed on every path.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::optional<std::string> run(std::string_view in) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.resize(in.size() * 3 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t written = 0;
    while (true) {
      char* dst = out.data() + written;
      size_t dstLeft = out.size() - written;
      size_t rc = iconv(cd_, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
      written = out.size() - dstLeft;
      if (rc != static_cast<size_t>(-1)) {
        if (srcLeft == 0) break;
        continue;
      }
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      return std::nullopt;  // EILSEQ or EINVAL: not representable or truncated
    }
    out.resize(written);
    return out;
  }

 private:
  iconv_t cd_;
};

std::string codePageName(int codePage) {
  switch (codePage) {
    case 932: return "CP932";
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 10000: return "MACINTOSH";
    case 367: return "ASCII";
    default: return "CP" + std::to_string(codePage);
  }
}

}  // namespace

std::optional<std::string> toUtf8(std::string_view bytes, int codePage) {
  return Converter("UTF-8", codePageName(codePage).c_str()).run(bytes);
}

std::optional<std::string> fromUtf8(std::string_view utf8, int codePage) {
  if (!utf8::isValid(utf8)) return std::nullopt;
  return Converter(codePageName(codePage).c_str(), "UTF-8").run(utf8);
}

std::optional<std::string> toUtf8(std::string_view cp932) { return toUtf8(cp932, 932); }
std::optional<std::string> fromUtf8(std::string_view utf8) { return fromUtf8(utf8, 932); }

std::optional<std::string> decodeText(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) {
    bytes.remove_prefix(kUtf8Bom.size());
    if (!utf8::isValid(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  return toUtf8(bytes);
}

std::string encodeText(std::string_view utf8) {
  if (auto encoded = fromUtf8(utf8)) return *encoded;
  std::string out(kUtf8Bom);
  out += utf8;
  return out;
}

}  // namespace tablinor::cp932
