// One cell of a workbook's active sheet read on its own, as "kind:text" ("text:alpha",
// "number:1.5", "bool:True", "empty:") or "<reason>" when it cannot be read: the form the reader
// tests compare with what another program shows.
#pragma once

#include <filesystem>
#include <string>

#include "spreadsheet/workbook.h"

namespace tablinor::test {

inline std::string aloneAt(const std::filesystem::path& file, const std::string& address) {
  spreadsheet::Application app;
  auto book = app.open(file);
  if (!book) return "<" + book.error().reason + ">";
  auto sheet = (*book)->activeSheet();
  if (!sheet) return "<" + sheet.error().reason + ">";
  auto v = sheet->value(address);
  if (!v) return "<" + v.error().reason + ">";
  static const char* const kinds[] = {"empty", "text", "number", "date", "bool", "error", "block"};
  return std::string(kinds[static_cast<int>(v->kind())]) + ":" + spreadsheet::textOf(v.value()).value_or(v->str());
}

}  // namespace tablinor::test
