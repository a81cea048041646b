#include "spreadsheet/number_format.h"

#include <cctype>

namespace tablinor::spreadsheet {

bool isBuiltInDateFormat(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool isDateFormatCode(std::string_view code) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {  // quoted literal text
        size_t end = code.find('"', i + 1);
        if (end == std::string_view::npos) return false;
        i = end;
        continue;
      }
      case '\\':
      case '_':
      case '*':  // the next character is literal, padding or fill
        ++i;
        continue;
      case '[': {
        size_t end = code.find(']', i + 1);
        if (end == std::string_view::npos) return false;
        std::string_view inner = code.substr(i + 1, end - i - 1);
        // Elapsed time: [h], [hh], [m], [mm], [s], [ss]...
        bool elapsed = !inner.empty();
        for (char ch : inner) {
          char l = lower(ch);
          if (l != 'h' && l != 'm' && l != 's') elapsed = false;
        }
        if (elapsed) return true;
        i = end;
        continue;
      }
      default: break;
    }
    const char l = lower(c);
    if (l == 'g' && code.substr(i).size() >= 7) {
      std::string_view word = code.substr(i, 7);
      bool general = true;
      for (size_t k = 0; k < 7; ++k) general = general && lower(word[k]) == "general"[k];
      if (general) {
        i += 6;
        continue;
      }
    }
    if (l == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      ++i;  // scientific exponent
      continue;
    }
    if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'e' || l == 'g') return true;
  }
  return false;
}

}  // namespace tablinor::spreadsheet
