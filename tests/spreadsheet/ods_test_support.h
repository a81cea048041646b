// What the ods tests share: the checked cells of a fixture (what LibreOffice shows of it, from
// its csv export) and the comparison of a value read by us with what LibreOffice shows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "spreadsheet/value.h"
#include "support/test_support.h"

namespace tablinor::test::ods {

struct ShownCell {
  std::string sheet, address, kind, text;
};

inline std::string unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// The fixture's NAME.cells.tsv.
inline std::vector<ShownCell> shownCells(const std::string& book) {
  std::ifstream in(fixture("ods/" + book + ".cells.tsv"));
  std::vector<ShownCell> cells;
  for (std::string line; std::getline(in, line);) {
    auto f = splitTabs(line);
    if (f.size() == 4) cells.push_back({f[0], f[1], f[2], unescaped(f[3])});
  }
  return cells;
}

inline std::string checkScript() {
  const char* source = std::getenv("TABLINOR_SOURCE");
  return std::string(source ? source : ".") + "/tests/fixtures/_ods_check.py";
}

// What LibreOffice shows of `file` now: "Sheet!A1" -> text.
inline std::map<std::string, std::string> shownNow(const std::filesystem::path& file,
                                                   const std::filesystem::path& work) {
  std::string output;
  EXPECT_EQ(
      runCommand("/usr/bin/python3 '" + checkScript() + "' shown '" + work.string() + "' '" + file.string() + "' 2>&1",
                 &output),
      0)
      << output;
  std::map<std::string, std::string> cells;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto f = splitTabs(line);
    if (f.size() == 3) cells[f[0] + "!" + f[1]] = unescaped(f[2]);
  }
  return cells;
}

// Whether our value agrees with what LibreOffice shows of the cell; the difference when not.
inline std::string disagreement(const ShownCell& cell, const spreadsheet::Value& value) {
  const auto text = spreadsheet::textOf(value);
  const std::string ours = text ? *text : "(no text)";
  if (cell.kind == "error") {
    return value.kind() == spreadsheet::Value::Kind::Error ? "" : "an error value expected, read " + ours;
  }
  if (cell.kind == "boolean") {
    const bool ok =
        value.kind() == spreadsheet::Value::Kind::Boolean && ours == (cell.text == "TRUE" ? "True" : "False");
    return ok ? "" : "a boolean " + cell.text + " expected, read " + ours;
  }
  return ours == cell.text ? "" : "\"" + cell.text + "\" expected, read \"" + ours + "\"";
}

}  // namespace tablinor::test::ods
