// Shared by the xls tests: every cell as our reader sees it and as xlrd (an independent reader)
// sees it, in one line format, so whole workbooks can be compared.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "spreadsheet/workbook.h"
#include "support/test_support.h"

namespace tablinor::test::xls {

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string checkScript() {
  const char* source = std::getenv("TABLINOR_SOURCE");
  return std::string(source ? source : ".") + "/tests/fixtures/_xls_check.py";
}

// "SHEET<TAB>A1<TAB>kind<TAB>value" for one value, the format of _xls_check.py.
inline std::string cellLine(const std::string& sheet, const std::string& address, const spreadsheet::Value& v) {
  using Kind = spreadsheet::Value::Kind;
  char number[64];
  std::snprintf(number, sizeof number, "%.17g", v.number());
  std::string kind, value;
  switch (v.kind()) {
    case Kind::Text:
      kind = "text";
      value = v.str();
      break;
    case Kind::Number:
      kind = "number";
      value = number;
      break;
    case Kind::Date:
      kind = "date";
      value = number;
      break;
    case Kind::Boolean:
      kind = "bool";
      value = v.boolean() ? "1" : "0";
      break;
    case Kind::Error:
      kind = "error";
      value = v.str();
      break;
    default: return {};
  }
  return sheet + "\t" + address + "\t" + kind + "\t" + value;
}

// Our reader's view of rows 1..rows and columns A..T of every worksheet.
inline std::set<std::string> ourCells(const std::filesystem::path& path, int rows = 60) {
  std::set<std::string> lines;
  spreadsheet::Application app;
  auto book = app.open(path);
  if (!book) return {"<open failed: " + book.error().reason + ">"};
  std::vector<std::string> addresses;
  for (int r = 1; r <= rows; ++r)
    for (char c = 'A'; c <= 'T'; ++c) addresses.push_back(c + std::to_string(r));
  for (const auto& name : (*book)->worksheets()) {
    auto sheet = (*book)->worksheet(name);
    auto values = sheet->values(addresses);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i]) {
        lines.insert("<" + name + " unreadable: " + values[i].error().reason + ">");
        break;
      }
      if (auto line = cellLine(name, addresses[i], *values[i]); !line.empty()) lines.insert(line);
    }
  }
  return lines;
}

// Output of _xls_check.py split at its "FILE<TAB>path" lines.
inline std::map<std::string, std::vector<std::string>> runCheck(const std::string& args) {
  std::string out;
  std::map<std::string, std::vector<std::string>> byFile;
  if (runCommand("/usr/bin/python3 " + shellQuote(checkScript()) + " " + args, &out) != 0) return byFile;
  std::istringstream in(out);
  std::vector<std::string>* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("FILE\t")) current = &byFile[line.substr(5)];
    else if (current) current->push_back(line);
  }
  return byFile;
}

// xlrd's view of every cell of each file, by path.
inline std::map<std::string, std::set<std::string>> xlrdCells(const std::vector<std::filesystem::path>& paths) {
  std::string args = "cells";
  for (const auto& p : paths) args += " " + shellQuote(p);
  std::map<std::string, std::set<std::string>> out;
  for (auto& [file, lines] : runCheck(args)) out[file] = std::set<std::string>(lines.begin(), lines.end());
  return out;
}

inline std::set<std::string> xlrdCells(const std::filesystem::path& path) {
  auto all = xlrdCells(std::vector<std::filesystem::path>{path});
  auto it = all.find(path.string());
  return it != all.end() ? it->second : std::set<std::string>{"<xlrd failed>"};
}

// For each (a, b), the streams and directory entries that differ, as olefile sees them, by b.
inline std::map<std::string, std::string> differingStreams(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs) {
  std::string args = "streams";
  for (const auto& [a, b] : pairs) args += " " + shellQuote(a) + " " + shellQuote(b);
  std::map<std::string, std::string> out;
  for (auto& [file, lines] : runCheck(args)) {
    std::string joined;
    for (const auto& l : lines) joined += l + "\n";
    out[file] = joined;
  }
  return out;
}

inline std::string differingStreams(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto all = differingStreams({{a, b}});
  auto it = all.find(b.string());
  return it != all.end() ? it->second : "<olefile failed>";
}

}  // namespace tablinor::test::xls
