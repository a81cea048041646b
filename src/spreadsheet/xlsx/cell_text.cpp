#include "spreadsheet/xlsx/cell_text.h"

#include <cstdint>
#include <cstdio>

#include "common/utf8.h"
#include "spreadsheet/value.h"

namespace tablinor::spreadsheet::xlsx {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of an escape "_xHHHH_" at the start of `s`, or -1.
long escapeAt(std::string_view s) {
  if (s.size() < 7 || s[0] != '_' || s[1] != 'x' || s[6] != '_') return -1;
  long unit = 0;
  for (size_t i = 2; i < 6; ++i) {
    const int h = hexValue(s[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

}  // namespace

bool hasEscape(std::string_view text) {
  for (size_t pos = text.find("_x"); pos != std::string_view::npos; pos = text.find("_x", pos + 1))
    if (escapeAt(text.substr(pos)) >= 0) return true;
  return false;
}

std::string decodeEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const long unit = text[i] == '_' ? escapeAt(text.substr(i)) : -1;
    if (unit < 0) {
      out += text[i++];
      continue;
    }
    i += 7;
    // "_x000D_" before a line feed is the CR of a CR LF, which spreadsheet programs show as the
    // one line break it is (LibreOffice keeps only the LF); a CR alone stays.
    if (unit == 0x0D && i < text.size() && (text[i] == '\n' || escapeAt(text.substr(i)) == 0x0A)) continue;
    char32_t c = static_cast<char32_t>(unit);
    if (utf8::isHighSurrogate(c)) {
      const long low = escapeAt(text.substr(i));
      if (low >= 0 && utf8::isLowSurrogate(static_cast<char32_t>(low))) {
        c = utf8::fromSurrogates(c, static_cast<char32_t>(low));
        i += 7;
      } else {
        c = 0xFFFD;
      }
    } else if (utf8::isLowSurrogate(c)) {
      c = 0xFFFD;
    }
    utf8::append(out, c);
  }
  return out;
}

void appendEscapedCellText(std::string& out, std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '\r': out += "&#13;"; continue;
      case '\t':
      case '\n': out += static_cast<char>(c); continue;
      case '_':
        if (escapeAt(utf8.substr(i)) >= 0) {
          out += "_x005F_";
          continue;
        }
        break;
      default: break;
    }
    if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "_x%04X_", c);
      out += escape;
    } else if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(utf8[i + 2]) == 0xBE || static_cast<unsigned char>(utf8[i + 2]) == 0xBF)) {
      // U+FFFE and U+FFFF are not XML characters.
      out += static_cast<unsigned char>(utf8[i + 2]) == 0xBE ? "_xFFFE_" : "_xFFFF_";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace tablinor::spreadsheet::xlsx
