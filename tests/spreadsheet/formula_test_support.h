// Formula texts as the tests compare them: a workbook's as this program reads them, an
// independent reader's from the .tsv files that fixtures/formulas.py writes, and the one
// normalisation that lets them be compared where the writers legitimately differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/workbook.h"

namespace tablinor::test {

// (sheet, cell) -> formula text.
using FormulaTexts = std::map<std::pair<std::string, std::string>, std::string>;

struct WorkbookFormulas {
  FormulaTexts rendered;          // formula cells with a text, "=" before it as a user writes it
  std::vector<std::string> bare;  // "sheet!cell" of formula cells without text
};

// The formulas of every worksheet of `file`; nullopt when it does not open.
inline std::optional<WorkbookFormulas> formulasOf(const std::filesystem::path& file) {
  WorkbookFormulas out;
  spreadsheet::Application app;
  auto book = app.open(file);
  if (!book) return std::nullopt;
  for (const auto& name : (*book)->worksheets()) {
    auto sheet = (*book)->worksheet(name);
    if (!sheet) continue;
    auto visited = sheet->visitCells([&](const spreadsheet::SheetCell& cell) {
      const std::string at = spreadsheet::formatCell(cell.cell);
      if (cell.hasFormula && cell.formula.empty()) out.bare.push_back(name + "!" + at);
      else if (cell.hasFormula) out.rendered[{name, at}] = "=" + cell.formula;
      return true;
    });
    EXPECT_TRUE(visited) << file << " " << name << ": " << visited.error().reason;
  }
  return out;
}

// The lines of a .tsv of fixtures/formulas.py: file, sheet, cell, text (escaped).
struct TsvFormula {
  std::string file, sheet, cell, text;
};

inline std::vector<TsvFormula> readFormulaTsv(const std::filesystem::path& path) {
  std::vector<TsvFormula> out;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "missing " << path;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\t') {
        fields.emplace_back();
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        const char c = line[++i];
        fields.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c;
      } else {
        fields.back() += line[i];
      }
    }
    fields.resize(4);
    out.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return out;
}

// A formula with what LibreOffice's xlsx of an xls writes otherwise than Excel's formula bar
// shows made alike, outside strings and quoted sheet names only:
// - no display spaces (LibreOffice drops them), so whitespace is dropped;
// - "_xlfn." before functions newer than BIFF8, which the formula bar leaves out;
// - TRUE() and FALSE() for the boolean constants, NA() for the error constant #N/A;
// - "~" for the union operator;
// - 0 for a missing argument ("IF(A1,,2)");
// - numbers in its own spelling ("1.5E+020", "0.00000000025"): each number written as %.15G.
inline std::string normalisedFormula(const std::string& f) {
  std::string out;
  auto isWord = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      std::size_t end = i + 1;
      while (end < f.size() && !(f[end] == c && (end + 1 >= f.size() || f[end + 1] != c))) end += f[end] == c ? 2 : 1;
      out.append(f, i, end + 1 - i);
      i = end + 1;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '~') {
      out += ',';
      ++i;
      continue;
    }
    if ((c == ',' || c == '(') && i + 1 < f.size() && (f[i + 1] == ',' || f[i + 1] == ')') &&
        !(c == '(' && f[i + 1] == ')')) {
      out += c;
      out += '0';
      ++i;
      continue;
    }
    if (f.compare(i, 6, "_xlfn.") == 0) {
      i += 6;
      continue;
    }
    if (i == 0 || !isWord(f[i - 1])) {
      if (f.compare(i, 4, "NA()") == 0) {
        out += "#N/A";
        i += 4;
        continue;
      }
      if (f.compare(i, 6, "TRUE()") == 0 || f.compare(i, 7, "FALSE()") == 0) {
        const std::size_t n = f[i] == 'T' ? 4 : 5;
        out.append(f, i, n);
        i += n + 2;
        continue;
      }
      if (f[i] >= '0' && f[i] <= '9') {
        char* end = nullptr;
        const double v = std::strtod(f.c_str() + i, &end);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.15G", v);
        out += buffer;
        i = static_cast<std::size_t>(end - f.c_str());
        continue;
      }
    }
    out += f[i++];
  }
  return out;
}

}  // namespace tablinor::test
