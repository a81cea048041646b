// The text of a BIFF8 formula as Excel's formula bar shows it, in A1 style and without the
// leading "=" (as an xlsx <f> holds it), rendered from the parsed tokens (MS-XLS 2.5.198.104
// Rgce, the reverse Polish token array of a FORMULA, SHRFMLA or ARRAY record).
//
// Invariant: a formula is either rendered whole, every token understood, or not at all
// (nullopt): a token this renderer does not know, one that points outside the workbook's
// globals, or tokens that do not fit their bytes never give a partial or guessed text. Work and
// memory are bounded by the token bytes: at most one stack entry per token, texts up to
// kMaxFormulaText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/cell_address.h"
#include "spreadsheet/format_backend.h"

namespace tablinor::spreadsheet::xls {

// A rendered text longer than this (Excel itself stops at 8,192 characters) is not given.
inline constexpr std::size_t kMaxFormulaText = 32768;

// What tokens refer to outside themselves, from the workbook globals.
struct FormulaGlobals {
  // MS-XLS 2.4.271 SupBook: this workbook's own sheets, add-in functions (whose names follow in
  // EXTERNNAME records), or another workbook (not rendered).
  enum class Book { Self, AddIn, Other };
  struct SupBook {
    Book kind = Book::Other;
    std::vector<std::string> externalNames;  // the EXTERNNAME records after it, in order
  };
  // MS-XLS 2.5.344 XTI, the entries of EXTERNSHEET that 3-D references and ptgNameX name.
  struct Xti {
    std::uint16_t supBook = 0, firstSheet = 0, lastSheet = 0;
  };
  // A NAME record, in record order (ptgName counts from 1); no text for a built-in name.
  struct Name {
    std::optional<std::string> text;
    int localSheet = -1;  // index into the sheets, -1 for the workbook
  };
  std::vector<SupBook> supBooks;
  std::vector<Xti> xti;
  std::vector<Name> names;
};

// Where a formula's tokens stand: the cell whose formula it is (ptgRefN and ptgAreaN count
// from it, and so do the 3-D references of a shared formula) and that cell's sheet (a
// sheet-level name is named bare there).
struct FormulaSite {
  CellRef cell;
  std::size_t sheet = 0;
  bool shared = false;  // the tokens are a SHRFMLA's
};

// `rgce` the tokens, `rgcb` the extra data that follows them in the record (ptgArray
// constants, ptgMemArea ranges), read in token order. A ptgExp or ptgTbl (a pointer to another
// record's formula) is not rendered here: the caller finds that record and renders its tokens.
// `sheets`: every BOUNDSHEET in order, which 3-D references count in.
// The text of a BIFF error value ("#DIV/0!"); none for a code the format does not define.
std::optional<std::string> errorLiteral(std::uint8_t code);

std::optional<std::string> renderFormula(std::string_view rgce, std::string_view rgcb, const FormulaSite& site,
                                         const std::vector<SheetEntry>& sheets, const FormulaGlobals& globals);

}  // namespace tablinor::spreadsheet::xls
