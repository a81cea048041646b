#include "common/utf8.h"

namespace tablinor::utf8 {

std::optional<Decoded> decodeAt(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t c;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else return std::nullopt;
  if (at + length > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + k) & 0x3F);
  }
  // Overlong three- and four-byte forms, surrogates, and values past U+10FFFF.
  if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
    return std::nullopt;
  return Decoded{c, length};
}

bool isValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto decoded = decodeAt(s, i);
    if (!decoded) return false;
    i += decoded->length;
  }
  return true;
}

std::size_t encode(char32_t c, char out[4]) {
  auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  if (c < 0x80) {
    out[0] = byte(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = byte(0xC0 | (c >> 6));
    out[1] = byte(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = byte(0xE0 | (c >> 12));
    out[1] = byte(0x80 | ((c >> 6) & 0x3F));
    out[2] = byte(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (c >> 18));
  out[1] = byte(0x80 | ((c >> 12) & 0x3F));
  out[2] = byte(0x80 | ((c >> 6) & 0x3F));
  out[3] = byte(0x80 | (c & 0x3F));
  return 4;
}

void append(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode(c, bytes));
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decodeAt(text, i);
    appendUtf16(out, decoded ? decoded->character : 0xFFFD);
    i += decoded ? decoded->length : 1;
  }
  return out;
}

std::string fromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      append(out, fromSurrogates(u, units[i + 1]));
      ++i;
    } else {
      append(out, isHighSurrogate(u) || isLowSurrogate(u) ? 0xFFFD : char32_t{u});
    }
  }
  return out;
}

void appendUtf16LeUnits(std::u16string& out, std::string_view bytes) {
  const std::size_t count = bytes.size() / 2;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
}

std::string fromUtf16Le(std::string_view bytes) {
  std::u16string units;
  appendUtf16LeUnits(units, bytes);
  return fromUtf16(units);
}

void appendLatin1(std::string& out, std::string_view bytes) {
  for (char ch : bytes) append(out, static_cast<unsigned char>(ch));
}

}  // namespace tablinor::utf8
