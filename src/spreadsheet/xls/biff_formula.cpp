/*
 * Turns the stored tokens of a BIFF8 formula back into the text a user would see. Tokens come in
 * postfix order: operands push their text on a stack, while operators and functions pop their
 * arguments and push the joined text. Two positions advance side by side, one through the tokens
 * (rgce) and one through the extra data (rgcb) that array constants and memory areas draw on in
 * turn. Display spaces wait in three strings until the token they belong to takes them. Whatever
 * is unknown, cut short or uncertain makes the whole formula nullopt, so a caller gets either a
 * complete text or none.
 */
#include "spreadsheet/xls/biff_formula.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/little_endian.h"
#include "common/utf8.h"

namespace tablinor::spreadsheet::xls {
namespace {

using little_endian::get16;
using little_endian::getDouble;

// MS-XLS 2.5.198.17 Ftab: the built-in worksheet functions by iftab, with the number of
// arguments of those that take a fixed number (-1: a variable number, called by ptgFuncVar
// only). Macro-sheet functions are left out: a formula that calls one is not rendered.
struct BuiltinFunction {
  std::uint16_t iftab;
  const char* name;
  int fixedArguments;
};
// Rows must stay in ascending order of iftab, because builtinFunction searches by halving. Gaps in
// the numbers are fine; a misplaced row could hide itself and others.
constexpr BuiltinFunction kFunctions[] = {
    {0, "COUNT", -1},
    {1, "IF", -1},
    {2, "ISNA", 1},
    {3, "ISERROR", 1},
    {4, "SUM", -1},
    {5, "AVERAGE", -1},
    {6, "MIN", -1},
    {7, "MAX", -1},
    {8, "ROW", -1},
    {9, "COLUMN", -1},
    {10, "NA", 0},
    {11, "NPV", -1},
    {12, "STDEV", -1},
    {13, "DOLLAR", -1},
    {14, "FIXED", -1},
    {15, "SIN", 1},
    {16, "COS", 1},
    {17, "TAN", 1},
    {18, "ATAN", 1},
    {19, "PI", 0},
    {20, "SQRT", 1},
    {21, "EXP", 1},
    {22, "LN", 1},
    {23, "LOG10", 1},
    {24, "ABS", 1},
    {25, "INT", 1},
    {26, "SIGN", 1},
    {27, "ROUND", 2},
    {28, "LOOKUP", -1},
    {29, "INDEX", -1},
    {30, "REPT", 2},
    {31, "MID", 3},
    {32, "LEN", 1},
    {33, "VALUE", 1},
    {34, "TRUE", 0},
    {35, "FALSE", 0},
    {36, "AND", -1},
    {37, "OR", -1},
    {38, "NOT", 1},
    {39, "MOD", 2},
    {40, "DCOUNT", 3},
    {41, "DSUM", 3},
    {42, "DAVERAGE", 3},
    {43, "DMIN", 3},
    {44, "DMAX", 3},
    {45, "DSTDEV", 3},
    {46, "VAR", -1},
    {47, "DVAR", 3},
    {48, "TEXT", 2},
    {49, "LINEST", -1},
    {50, "TREND", -1},
    {51, "LOGEST", -1},
    {52, "GROWTH", -1},
    {56, "PV", -1},
    {57, "FV", -1},
    {58, "NPER", -1},
    {59, "PMT", -1},
    {60, "RATE", -1},
    {61, "MIRR", 3},
    {62, "IRR", -1},
    {63, "RAND", 0},
    {64, "MATCH", -1},
    {65, "DATE", 3},
    {66, "TIME", 3},
    {67, "DAY", 1},
    {68, "MONTH", 1},
    {69, "YEAR", 1},
    {70, "WEEKDAY", -1},
    {71, "HOUR", 1},
    {72, "MINUTE", 1},
    {73, "SECOND", 1},
    {74, "NOW", 0},
    {75, "AREAS", 1},
    {76, "ROWS", 1},
    {77, "COLUMNS", 1},
    {78, "OFFSET", -1},
    {82, "SEARCH", -1},
    {83, "TRANSPOSE", 1},
    {86, "TYPE", 1},
    {92, "SERIESSUM", 4},
    {97, "ATAN2", 2},
    {98, "ASIN", 1},
    {99, "ACOS", 1},
    {100, "CHOOSE", -1},
    {101, "HLOOKUP", -1},
    {102, "VLOOKUP", -1},
    {105, "ISREF", 1},
    {109, "LOG", -1},
    {111, "CHAR", 1},
    {112, "LOWER", 1},
    {113, "UPPER", 1},
    {114, "PROPER", 1},
    {115, "LEFT", -1},
    {116, "RIGHT", -1},
    {117, "EXACT", 2},
    {118, "TRIM", 1},
    {119, "REPLACE", 4},
    {120, "SUBSTITUTE", -1},
    {121, "CODE", 1},
    {124, "FIND", -1},
    {125, "CELL", -1},
    {126, "ISERR", 1},
    {127, "ISTEXT", 1},
    {128, "ISNUMBER", 1},
    {129, "ISBLANK", 1},
    {130, "T", 1},
    {131, "N", 1},
    {140, "DATEVALUE", 1},
    {141, "TIMEVALUE", 1},
    {142, "SLN", 3},
    {143, "SYD", 4},
    {144, "DDB", -1},
    {148, "INDIRECT", -1},
    {162, "CLEAN", 1},
    {163, "MDETERM", 1},
    {164, "MINVERSE", 1},
    {165, "MMULT", 2},
    {167, "IPMT", -1},
    {168, "PPMT", -1},
    {169, "COUNTA", -1},
    {183, "PRODUCT", -1},
    {184, "FACT", 1},
    {189, "DPRODUCT", 3},
    {190, "ISNONTEXT", 1},
    {193, "STDEVP", -1},
    {194, "VARP", -1},
    {195, "DSTDEVP", 3},
    {196, "DVARP", 3},
    {197, "TRUNC", -1},
    {198, "ISLOGICAL", 1},
    {199, "DCOUNTA", 3},
    {204, "USDOLLAR", -1},
    {205, "FINDB", -1},
    {206, "SEARCHB", -1},
    {207, "REPLACEB", 4},
    {208, "LEFTB", -1},
    {209, "RIGHTB", -1},
    {210, "MIDB", 3},
    {211, "LENB", 1},
    {212, "ROUNDUP", 2},
    {213, "ROUNDDOWN", 2},
    {214, "ASC", 1},
    {215, "DBCS", 1},
    {216, "RANK", -1},
    {219, "ADDRESS", -1},
    {220, "DAYS360", -1},
    {221, "TODAY", 0},
    {222, "VDB", -1},
    {227, "MEDIAN", -1},
    {228, "SUMPRODUCT", -1},
    {229, "SINH", 1},
    {230, "COSH", 1},
    {231, "TANH", 1},
    {232, "ASINH", 1},
    {233, "ACOSH", 1},
    {234, "ATANH", 1},
    {235, "DGET", 3},
    {244, "INFO", 1},
    {247, "DB", -1},
    {252, "FREQUENCY", 2},
    {261, "ERROR.TYPE", 1},
    {269, "AVEDEV", -1},
    {270, "BETADIST", -1},
    {271, "GAMMALN", 1},
    {272, "BETAINV", -1},
    {273, "BINOMDIST", 4},
    {274, "CHIDIST", 2},
    {275, "CHIINV", 2},
    {276, "COMBIN", 2},
    {277, "CONFIDENCE", 3},
    {278, "CRITBINOM", 3},
    {279, "EVEN", 1},
    {280, "EXPONDIST", 3},
    {281, "FDIST", 3},
    {282, "FINV", 3},
    {283, "FISHER", 1},
    {284, "FISHERINV", 1},
    {285, "FLOOR", 2},
    {286, "GAMMADIST", 4},
    {287, "GAMMAINV", 3},
    {288, "CEILING", 2},
    {289, "HYPGEOMDIST", 4},
    {290, "LOGNORMDIST", 3},
    {291, "LOGINV", 3},
    {292, "NEGBINOMDIST", 3},
    {293, "NORMDIST", 4},
    {294, "NORMSDIST", 1},
    {295, "NORMINV", 3},
    {296, "NORMSINV", 1},
    {297, "STANDARDIZE", 3},
    {298, "ODD", 1},
    {299, "PERMUT", 2},
    {300, "POISSON", 3},
    {301, "TDIST", 3},
    {302, "WEIBULL", 4},
    {303, "SUMXMY2", 2},
    {304, "SUMX2MY2", 2},
    {305, "SUMX2PY2", 2},
    {306, "CHITEST", 2},
    {307, "CORREL", 2},
    {308, "COVAR", 2},
    {309, "FORECAST", 3},
    {310, "FTEST", 2},
    {311, "INTERCEPT", 2},
    {312, "PEARSON", 2},
    {313, "RSQ", 2},
    {314, "STEYX", 2},
    {315, "SLOPE", 2},
    {316, "TTEST", 4},
    {317, "PROB", -1},
    {318, "DEVSQ", -1},
    {319, "GEOMEAN", -1},
    {320, "HARMEAN", -1},
    {321, "SUMSQ", -1},
    {322, "KURT", -1},
    {323, "SKEW", -1},
    {324, "ZTEST", -1},
    {325, "LARGE", 2},
    {326, "SMALL", 2},
    {327, "QUARTILE", 2},
    {328, "PERCENTILE", 2},
    {329, "PERCENTRANK", -1},
    {330, "MODE", -1},
    {331, "TRIMMEAN", 2},
    {332, "TINV", 2},
    {336, "CONCATENATE", -1},
    {337, "POWER", 2},
    {342, "RADIANS", 1},
    {343, "DEGREES", 1},
    {344, "SUBTOTAL", -1},
    {345, "SUMIF", -1},
    {346, "COUNTIF", 2},
    {347, "COUNTBLANK", 1},
    {350, "ISPMT", 4},
    {351, "DATEDIF", 3},
    {352, "DATESTRING", 1},
    {353, "NUMBERSTRING", 2},
    {354, "ROMAN", -1},
    {358, "GETPIVOTDATA", 2},
    {359, "HYPERLINK", -1},
    {360, "PHONETIC", 1},
    {361, "AVERAGEA", -1},
    {362, "MAXA", -1},
    {363, "MINA", -1},
    {364, "STDEVPA", -1},
    {365, "VARPA", -1},
    {366, "STDEVA", -1},
    {367, "VARA", -1},
    {368, "BAHTTEXT", 1},
    {369, "THAIDAYOFWEEK", 1},
    {370, "THAIDIGIT", 1},
    {371, "THAIMONTHOFYEAR", 1},
    {372, "THAINUMSOUND", 1},
    {373, "THAINUMSTRING", 1},
    {374, "THAISTRINGLENGTH", 1},
    {375, "ISTHAIDIGIT", 1},
    {376, "ROUNDBAHTDOWN", 1},
    {377, "ROUNDBAHTUP", 1},
    {378, "THAIYEAR", 1},
    {379, "RTD", -1},
};

const BuiltinFunction* builtinFunction(std::uint16_t iftab) {
  const auto* end = std::end(kFunctions);
  const auto* it = std::lower_bound(std::begin(kFunctions), end, iftab,
                                    [](const BuiltinFunction& f, std::uint16_t i) { return f.iftab < i; });
  // The search stops at the first row not below iftab, so a number in a gap lands on the next
  // function: 53 lands on 56 (PV), and the equality test turns that into null.
  return it != end && it->iftab == iftab ? it : nullptr;
}

// A number as the formula bar writes it: up to 15 significant digits, the exponent form for
// very large and very small magnitudes.
std::optional<std::string> numberLiteral(double v) {
  // Infinity and NaN have no spelling as a number in a formula.
  if (!std::isfinite(v)) return std::nullopt;
  char buffer[40];
  // Fifteen digits hide the binary remainder, so 0.1 prints as 0.1. 1E15 already takes the
  // exponent form, "1E+15". The longest output is well within the 40 bytes.
  std::snprintf(buffer, sizeof buffer, "%.15G", v);
  return std::string(buffer);
}

// An inner quote is doubled, as formula syntax asks: a"b becomes "a""b".
std::string quotedString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for a name that Excel would read as a reference: A1 style (letters, then digits) or
// R1C1 style ("R", "C", "R2", "R2C3").
bool looksLikeReference(std::string_view s) {
  std::size_t letters = 0;
  while (letters < s.size() && isAsciiLetter(s[letters])) ++letters;
  // The rest must be digits to the end, with at least one of them. "Q1" and "ABC12" pass the test
  // below; "Sheet1" has five letters, too many for a column.
  const bool digitsAfter =
      letters < s.size() && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(letters), s.end(), isDigit);
  if (letters >= 1 && letters <= 3 && digitsAfter) return true;
  std::size_t at = 0;
  // Takes one R or C, in either case, with the digits after it, and moves `at` past them. When it
  // does not match, `at` stays put for the next part.
  auto part = [&](char upper) {
    if (at >= s.size() || (s[at] != upper && s[at] != upper + ('a' - 'A'))) return false;
    ++at;
    while (at < s.size() && isDigit(s[at])) ++at;
    return true;
  };
  const bool row = part('R');
  const bool column = part('C');
  // Either part may be missing, but nothing may be left over: "R", "RC" and "R2C3" match, "RCX"
  // does not.
  return (row || column) && at == s.size();
}

// A sheet name in a reference, quoted unless it is a plain word that cannot be taken for
// anything else.
std::string sheetPrefix(std::string_view sheet) {
  // Data stays bare, Q1 becomes 'Q1' because it reads as a cell, and It's becomes 'It''s'.
  // sheetsOf compares the result with the name to learn whether quotes were needed, so a plain
  // name must come back unchanged.
  const bool plain = !sheet.empty() && !isDigit(sheet[0]) && sheet[0] != '.' &&
                     std::all_of(sheet.begin(), sheet.end(),
                                 [](char c) {
                                   // Bytes from 0x80 up belong to UTF-8 characters outside ASCII,
                                   // so names in other scripts can stand unquoted.
                                   return isAsciiLetter(c) || isDigit(c) || c == '_' || c == '.' ||
                                          static_cast<unsigned char>(c) >= 0x80;
                                 }) &&
                     !looksLikeReference(sheet);
  if (plain) return std::string(sheet);
  std::string out = "'";
  for (const char c : sheet) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The BIFF8 grid. Relative offsets wrap at these sizes, and a reference that reaches the last row
// or column is recognised by them.
constexpr std::uint32_t kRows = 65536;
constexpr std::uint32_t kColumns = 256;

// One end of a reference: where it points and which parts are relative.
struct Corner {
  // Both count from 0, so A1 is row 0, column 0.
  std::uint32_t row = 0, column = 0;
  // A relative part is written without "$".
  bool rowRelative = false, columnRelative = false;
};

// Row 2 and column 1 with only the row relative give "$B3".
std::string cellText(const Corner& c) {
  return (c.columnRelative ? "" : "$") + columnLetters(c.column) + (c.rowRelative ? "" : "$") +
         std::to_string(c.row + 1);
}

// An area, as Excel writes one that spans every row ("A:B") or every column ("1:2").
std::optional<std::string> areaText(const Corner& a, const Corner& b) {
  // Rows 0 to 65535 in columns 0 to 1 make "A:B" when both columns are relative. Each end keeps
  // its own "$", so "$A:B" is possible.
  const bool allRows = a.row == 0 && b.row == kRows - 1;
  const bool allColumns = a.column == 0 && b.column == kColumns - 1;
  if (allRows && allColumns) return std::nullopt;  // the whole sheet: Excel's spelling is not certain
  if (allRows)
    return (a.columnRelative ? "" : "$") + columnLetters(a.column) + ":" + (b.columnRelative ? "" : "$") +
           columnLetters(b.column);
  if (allColumns)
    return (a.rowRelative ? "" : "$") + std::to_string(a.row + 1) + ":" + (b.rowRelative ? "" : "$") +
           std::to_string(b.row + 1);
  return cellText(a) + ":" + cellText(b);
}

// Holds views and references to the caller's data, so it must not outlive the call that made it.
// It renders once: the positions and the stack are not reset.
class Renderer {
 public:
  Renderer(std::string_view rgce, std::string_view rgcb, const FormulaSite& site, const std::vector<SheetEntry>& sheets,
           const FormulaGlobals& globals)
      : rgce_(rgce), rgcb_(rgcb), site_(site), sheets_(sheets), globals_(globals) {}

  std::optional<std::string> render() {
    while (at_ < rgce_.size()) {
      // Each token either moves at_ forward or fails, which is what ends this loop.
      if (!token()) return std::nullopt;
    }
    // A sound formula leaves one text. More or fewer mean damaged tokens, and spaces still waiting
    // belong to a token that did not come.
    if (stack_.size() != 1 || !pendingBefore_.empty() || !pendingOpen_.empty() || !pendingClose_.empty())
      return std::nullopt;
    return std::move(stack_.back());
  }

 private:
  // The subtraction cannot wrap as long as at_ stays within rgce_, so every advance must follow a
  // check of at least that length.
  bool has(std::size_t n) const { return rgce_.size() - at_ >= n; }

  // Pushes an operand, with the spaces noted before it.
  bool push(std::string text) {
    // Spaces meant for a parenthesis must have been used by now; an operand cannot take them.
    if (!pendingOpen_.empty() || !pendingClose_.empty()) return false;
    text.insert(0, pendingBefore_);
    pendingBefore_.clear();
    // Operands are copied into ever longer texts, so the limit is applied at each push and not
    // just to the final result.
    if (text.size() > kMaxFormulaText) return false;
    stack_.push_back(std::move(text));
    return true;
  }

  std::optional<std::string> pop() {
    // Too few operands for an operator is damage, and the caller turns the nullopt into a failure.
    if (stack_.empty()) return std::nullopt;
    std::string top = std::move(stack_.back());
    stack_.pop_back();
    return top;
  }

  bool binary(const char* op) {
    // The right operand was pushed last, so it comes off first.
    auto right = pop();
    auto left = pop();
    if (!left || !right) return false;
    // Waiting spaces go before the operator, and must be cleared or push() would add them before
    // the left operand too. A1, then a space and B1, then a space and + gives "A1 + B1". No
    // parentheses are added for precedence: the formula stores its own as tokens.
    std::string spaces = std::move(pendingBefore_);
    pendingBefore_.clear();
    return push(*left + spaces + op + *right);
  }

  bool unary(const char* op, bool postfix) {
    auto operand = pop();
    if (!operand) return false;
    return push(postfix ? *operand + op : op + *operand);
  }

  bool call(std::string name, std::size_t arguments) {
    // The count comes from the file, so it is checked before the subtraction below could wrap.
    if (arguments > stack_.size()) return false;
    std::string text = std::move(name) + "(";
    const std::size_t first = stack_.size() - arguments;
    // The arguments are the top of the stack, in the order pushed: with A1, 5 and 6 there, ROUND
    // with two arguments leaves A1 and ROUND(5,6). No arguments give "PI()".
    for (std::size_t i = first; i < stack_.size(); ++i) {
      if (i > first) text += ',';
      text += stack_[i];
    }
    stack_.resize(first);
    // Spaces noted for a closing parenthesis go before this one, and are cleared before push(),
    // which would refuse them.
    text += pendingClose_ + ")";
    pendingClose_.clear();
    return push(std::move(text));
  }

  // A ptgFuncVar of iftab 255: the first argument names the function (an add-in's, a macro's,
  // or one newer than BIFF8 that Excel writes with the "_xlfn." prefix and shows without).
  bool namedCall(std::size_t arguments) {
    if (arguments == 0 || arguments > stack_.size()) return false;
    // The name lies beneath its arguments and is counted among them. With a count of 3 over
    // _xlfn.STDEV.S, A1 and B1, it is lifted out and the other two make STDEV.S(A1,B1).
    std::string name = std::move(stack_[stack_.size() - arguments]);
    stack_.erase(stack_.end() - static_cast<std::ptrdiff_t>(arguments));
    if (name.starts_with("_xlfn.")) name.erase(0, 6);
    // The name was rendered like any operand, so a string, a call or a text with spaces may stand
    // here. None of these can be a function name.
    if (name.empty() || name.find_first_of("(\"' ") != std::string::npos) return false;
    return call(std::move(name), arguments - 1);
  }

  // BIFF8 RgceLoc / RgceLocRel: a row, then a column whose top bits say which parts are
  // relative. Relative parts of `relative` references are offsets from the formula's cell,
  // wrapping around the grid as Excel's do.
  std::optional<Corner> corner(std::uint16_t row, std::uint16_t column, bool relative) const {
    Corner c;
    // Bit 15 marks the row relative, bit 14 the column, and the low 14 bits hold the column.
    // 0xC001 with row 2 is B3; 0x0001 is $B$3.
    c.rowRelative = column & 0x8000;
    c.columnRelative = column & 0x4000;
    c.row = row;
    c.column = column & 0x3FFF;
    if (relative) {
      // A backward offset is stored as a large number and the remainder brings it round: from row
      // 5, 0xFFFF gives (5 + 65535) % 65536 = 4, one row up.
      if (c.rowRelative) c.row = (site_.cell.row + row) % kRows;
      // Column offsets use the low byte alone: from column 3, 0xFF gives (3 + 255) % 256 = 2.
      if (c.columnRelative) c.column = (site_.cell.column + (column & 0xFF)) % kColumns;
    }
    // Refuses a column past the grid, and a formula cell outside it, from which no offset could be
    // counted.
    if (c.column >= kColumns || site_.cell.row >= kRows || site_.cell.column >= kColumns) return std::nullopt;
    return c;
  }

  std::optional<std::string> cellAt(std::size_t at, bool relative) const {
    auto c = corner(get16(rgce_, at), get16(rgce_, at + 2), relative);
    if (!c) return std::nullopt;
    return cellText(*c);
  }

  std::optional<std::string> areaAt(std::size_t at, bool relative) const {
    // The area stores both rows first and then both columns, so the corners pair bytes 0 with 4
    // and 2 with 6.
    auto a = corner(get16(rgce_, at), get16(rgce_, at + 4), relative);
    auto b = corner(get16(rgce_, at + 2), get16(rgce_, at + 6), relative);
    if (!a || !b) return std::nullopt;
    return areaText(*a, *b);
  }

  // The "Sheet!" (or "First:Last!") that a 3-D reference's XTI names; only this workbook's
  // own sheets are rendered.
  std::optional<std::string> sheetsOf(std::uint16_t ixti) const {
    // The reference leads to an XTI entry, which leads to a book and two sheet positions. Each
    // index comes from the file and is checked before use.
    if (ixti >= globals_.xti.size()) return std::nullopt;
    const auto& xti = globals_.xti[ixti];
    if (xti.supBook >= globals_.supBooks.size() || globals_.supBooks[xti.supBook].kind != FormulaGlobals::Book::Self)
      return std::nullopt;
    if (xti.firstSheet >= sheets_.size() || xti.lastSheet >= sheets_.size()) return std::nullopt;
    const std::string& first = sheets_[xti.firstSheet].name;
    if (xti.firstSheet == xti.lastSheet) return sheetPrefix(first) + "!";
    const std::string& last = sheets_[xti.lastSheet].name;
    const std::string both = first + ":" + last;
    // Both names unquoted when each may stand so, else the pair quoted as one.
    if (sheetPrefix(first) == first && sheetPrefix(last) == last) return both + "!";
    // The quotes enclose the pair, not each name: Jan and Mar give Jan:Mar!, while Q1 and Q3 give
    // 'Q1:Q3'!.
    std::string quoted = "'";
    for (const char c : both) {
      if (c == '\'') quoted += '\'';
      quoted += c;
    }
    return quoted + "'!";
  }

  // A NAME record's name as this formula's sheet refers to it.
  std::optional<std::string> definedName(std::size_t oneBased) const {
    // Names are numbered from 1, so 0 refers to none.
    if (oneBased == 0 || oneBased > globals_.names.size()) return std::nullopt;
    const auto& name = globals_.names[oneBased - 1];
    if (!name.text) return std::nullopt;
    // A name local to another sheet is refused, since written bare it would not mean that name
    // here.
    if (name.localSheet >= 0 && static_cast<std::size_t>(name.localSheet) != site_.sheet) return std::nullopt;
    return name.text;
  }

  std::optional<std::string> externalName(std::uint16_t ixti, std::size_t oneBased) const {
    if (ixti >= globals_.xti.size()) return std::nullopt;
    const auto& xti = globals_.xti[ixti];
    if (xti.supBook >= globals_.supBooks.size()) return std::nullopt;
    const auto& book = globals_.supBooks[xti.supBook];
    // A name of this workbook goes through the same checks as a plain name token. Otherwise only
    // add-in names are rendered, and names of other workbooks make the formula fail.
    if (book.kind == FormulaGlobals::Book::Self) return definedName(oneBased);
    if (book.kind != FormulaGlobals::Book::AddIn || oneBased == 0 || oneBased > book.externalNames.size())
      return std::nullopt;
    return book.externalNames[oneBased - 1];
  }

  // MS-XLS 2.5.198.8 PtgExtraArray, the next piece of rgcb: columns - 1, rows - 1, then each
  // value (SerAr) row by row.
  std::optional<std::string> arrayConstant() {
    // extra_ carries on from the previous array or memory area, so the pieces of rgcb must be
    // taken in the order of their tokens.
    if (rgcb_.size() - extra_ < 3) return std::nullopt;
    // Both counts are stored less one: 2 and 1 mean three columns and two rows, written
    // {1,2,3;4,5,6}.
    const std::size_t columns = static_cast<unsigned char>(rgcb_[extra_]) + std::size_t{1};
    const std::size_t rows = get16(rgcb_, extra_ + 1) + std::size_t{1};
    extra_ += 3;
    // Each value takes at least 3 bytes: a count beyond what is left is damage.
    if (columns * rows > (rgcb_.size() - extra_) / 3) return std::nullopt;
    std::string text = "{";
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < columns; ++c) {
        if (r > 0 && c == 0) text += ';';
        if (c > 0) text += ',';
        auto value = arrayValue();
        if (!value) return std::nullopt;
        text += *value;
        if (text.size() > kMaxFormulaText) return std::nullopt;
      }
    }
    return text + "}";
  }

  std::optional<std::string> arrayValue() {
    if (extra_ >= rgcb_.size()) return std::nullopt;
    const auto type = static_cast<unsigned char>(rgcb_[extra_++]);
    // What is left after the type byte; each case compares its own size with this before it reads.
    const std::size_t left = rgcb_.size() - extra_;
    switch (type) {
      case 0x01: {
        if (left < 8) return std::nullopt;
        const double v = getDouble(rgcb_, extra_);
        extra_ += 8;
        return numberLiteral(v);
      }
      case 0x02: {
        if (left < 3) return std::nullopt;
        const std::size_t cch = get16(rgcb_, extra_);
        // The low flag bit means two bytes per character (UTF-16), otherwise one (Latin-1). The
        // length counts characters, so 3 wide ones take 6 bytes.
        const bool wide = rgcb_[extra_ + 2] & 1;
        const std::size_t bytes = cch * (wide ? 2 : 1);
        if (left - 3 < bytes) return std::nullopt;
        const std::string_view chars = rgcb_.substr(extra_ + 3, bytes);
        extra_ += 3 + bytes;
        std::string text;
        if (wide) text = utf8::fromUtf16Le(chars);
        else utf8::appendLatin1(text, chars);
        return quotedString(text);
      }
      case 0x04:
      case 0x10: {
        if (left < 8) return std::nullopt;
        const auto b = static_cast<std::uint8_t>(rgcb_[extra_]);
        // A boolean or an error fills eight bytes though its first alone counts. All eight are
        // passed, so that the next value starts in the right place.
        extra_ += 8;
        if (type == 0x04) return std::string(b ? "TRUE" : "FALSE");
        return errorLiteral(b);
      }
      default: return std::nullopt;
    }
  }

  // MS-XLS 2.5.198.9 PtgExtraMem, which a ptgMemArea's data takes from rgcb: passed over.
  bool skipMemArea() {
    if (rgcb_.size() - extra_ < 2) return false;
    const std::size_t count = get16(rgcb_, extra_);
    // Dividing what is left avoids trusting the count in a product. A count of 2 passes 2 + 2 * 8
    // = 18 bytes; without this step a later array constant would be read from the wrong place.
    if ((rgcb_.size() - extra_ - 2) / 8 < count) return false;
    extra_ += 2 + count * 8;
    return true;
  }

  // MS-XLS 2.5.198.34 PtgAttr and its kinds: only the sum and the display spaces change the
  // text; the jumps of IF and CHOOSE and the volatile mark do not.
  bool attribute() {
    if (!has(4)) return false;
    const auto grbit = static_cast<std::uint8_t>(rgce_[at_ + 1]);
    const std::uint16_t data = get16(rgce_, at_ + 2);
    at_ += 4;
    if (grbit & 0x40) {
      // The high byte is the number of spaces and the low byte says where they go: 0x0300 puts
      // three before the next token, 0x0204 two before a closing parenthesis.
      const std::string spaces(data >> 8, ' ');
      switch (data & 0xFF) {
        case 0x00: pendingBefore_ += spaces; return true;
        case 0x02: pendingOpen_ += spaces; return true;
        case 0x04: pendingClose_ += spaces; return true;
        default: return false;  // line breaks, and spaces after the "=" of a macro sheet
      }
    }
    // A SUM of one argument can be stored as this attribute, without a function token.
    if (grbit & 0x10) return call("SUM", 1);
    if (grbit & 0x04) {
      // CHOOSE stores a table of data + 1 two-byte offsets after the token: data of 3 means 8
      // bytes. They must be passed, or they would be read as tokens.
      const std::size_t jumps = (std::size_t{data} + 1) * 2;
      if (!has(jumps)) return false;
      at_ += jumps;
      return true;
    }
    // Accepts the bits 0x01, 0x02 and 0x08 and no others. The four bytes of the token are already
    // passed.
    return (grbit & ~0x0B) == 0;  // volatile, IF, skip
  }

  bool token() {
    const auto ptg = static_cast<unsigned char>(rgce_[at_]);
    // Tokens of 0x20 and up come in three classes (reference, value, array) that differ only
    // in their top bits.
    const unsigned base = ptg < 0x20 ? ptg : (ptg & 0x1F) | 0x20;
    // The mapping above takes 0x44 and 0x64 both to 0x24. Bytes from 0x80 up belong to none of the
    // three classes, though the mask would turn them into valid tokens.
    if (ptg >= 0x80) return false;
    // Spaces noted for an opening parenthesis must be followed by the parenthesis token, with at
    // most further attributes between.
    if (base != 0x19 && base != 0x15 && !pendingOpen_.empty()) return false;
    switch (base) {
      case 0x03: ++at_; return binary("+");
      case 0x04: ++at_; return binary("-");
      case 0x05: ++at_; return binary("*");
      case 0x06: ++at_; return binary("/");
      case 0x07: ++at_; return binary("^");
      case 0x08: ++at_; return binary("&");
      case 0x09: ++at_; return binary("<");
      case 0x0A: ++at_; return binary("<=");
      case 0x0B: ++at_; return binary("=");
      case 0x0C: ++at_; return binary(">=");
      case 0x0D: ++at_; return binary(">");
      case 0x0E: ++at_; return binary("<>");
      // A space is the intersection operator itself, not layout; the comma below it is the union
      // of references.
      case 0x0F: ++at_; return binary(" ");
      case 0x10: ++at_; return binary(",");
      case 0x11: ++at_; return binary(":");
      case 0x12: ++at_; return unary("+", false);
      case 0x13: ++at_; return unary("-", false);
      case 0x14: ++at_; return unary("%", true);
      case 0x15: {
        ++at_;
        auto inner = pop();
        if (!inner) return false;
        // The parenthesis token follows what it encloses, so both kinds of spaces are known by
        // now: A1, one space for "(" and then this token give " (A1)". Both are cleared because
        // push() refuses them.
        std::string text = pendingOpen_ + "(" + *inner + pendingClose_ + ")";
        pendingOpen_.clear();
        pendingClose_.clear();
        return push(std::move(text));
      }
      // An argument left out still needs its place on the stack: the empty text gives IF(A1,,2).
      case 0x16: ++at_; return push("");
      case 0x17: {
        // The count and the flag are checked and read first, since the length of the whole token
        // depends on them.
        if (!has(3)) return false;
        const std::size_t cch = static_cast<unsigned char>(rgce_[at_ + 1]);
        const bool wide = rgce_[at_ + 2] & 1;
        const std::size_t bytes = cch * (wide ? 2 : 1);
        if (!has(3 + bytes)) return false;
        const std::string_view chars = rgce_.substr(at_ + 3, bytes);
        at_ += 3 + bytes;
        std::string text;
        if (wide) text = utf8::fromUtf16Le(chars);
        else utf8::appendLatin1(text, chars);
        return push(quotedString(text));
      }
      case 0x19: return attribute();
      case 0x1C: {
        if (!has(2)) return false;
        auto error = errorLiteral(static_cast<std::uint8_t>(rgce_[at_ + 1]));
        at_ += 2;
        return error && push(*error);
      }
      case 0x1D: {
        if (!has(2)) return false;
        const bool value = rgce_[at_ + 1] != 0;
        at_ += 2;
        return push(value ? "TRUE" : "FALSE");
      }
      case 0x1E: {
        if (!has(3)) return false;
        const std::uint16_t value = get16(rgce_, at_ + 1);
        at_ += 3;
        // The token holds an unsigned 16-bit integer, 0 to 65535; a minus sign would be a token of
        // its own.
        return push(std::to_string(value));
      }
      case 0x1F: {
        if (!has(9)) return false;
        auto number = numberLiteral(getDouble(rgce_, at_ + 1));
        at_ += 9;
        return number && push(*number);
      }
      case 0x20: {
        if (!has(8)) return false;
        // The bytes here carry nothing to render: the values come from rgcb.
        at_ += 8;
        auto constant = arrayConstant();
        return constant && push(*constant);
      }
      case 0x21: {
        if (!has(3)) return false;
        const auto* function = builtinFunction(get16(rgce_, at_ + 1));
        at_ += 3;
        // This token carries no argument count, so a function that takes a variable number cannot
        // be rendered from it.
        if (!function || function->fixedArguments < 0) return false;
        return call(pendingPrefix() + function->name, static_cast<std::size_t>(function->fixedArguments));
      }
      case 0x22: {
        if (!has(4)) return false;
        // The low seven bits are the count; the top bit is a flag and must not be counted.
        const std::size_t arguments = static_cast<unsigned char>(rgce_[at_ + 1]) & 0x7F;
        const std::uint16_t tab = get16(rgce_, at_ + 2);
        at_ += 4;
        if (tab & 0x8000) return false;  // a macro command
        if (tab == 0xFF) {
          if (!pendingBefore_.empty()) return false;
          return namedCall(arguments);
        }
        const auto* function = builtinFunction(tab);
        if (!function) return false;
        return call(pendingPrefix() + function->name, arguments);
      }
      case 0x23: {
        if (!has(5)) return false;
        auto name = definedName(get16(rgce_, at_ + 1));
        at_ += 5;
        return name && push(*name);
      }
      case 0x24:
      case 0x2C: {
        if (!has(5)) return false;
        // 0x2C stores relative parts as offsets from the formula's cell. 0x24 stores the position
        // itself, and its relative bits decide just the "$".
        auto text = cellAt(at_ + 1, base == 0x2C);
        at_ += 5;
        return text && push(*text);
      }
      case 0x25:
      case 0x2D: {
        if (!has(9)) return false;
        auto text = areaAt(at_ + 1, base == 0x2D);
        at_ += 9;
        return text && push(*text);
      }
      case 0x26:
        // Memory tokens stand before an expression whose own tokens give the text, so nothing is
        // pushed. This one also owns data in rgcb, which has to be passed.
        if (!has(7)) return false;
        at_ += 7;
        return skipMemArea();
      case 0x27:
      case 0x28:
        if (!has(7)) return false;
        at_ += 7;
        return true;
      case 0x29:
      case 0x2E:
      case 0x2F:
        if (!has(3)) return false;
        at_ += 3;
        return true;
      case 0x2A:
        // A deleted reference keeps its full length, so the stale position is passed and the error
        // written in its place.
        if (!has(5)) return false;
        at_ += 5;
        return push("#REF!");
      case 0x2B:
        if (!has(9)) return false;
        at_ += 9;
        return push("#REF!");
      case 0x39: {
        if (!has(7)) return false;
        auto name = externalName(get16(rgce_, at_ + 1), get16(rgce_, at_ + 3));
        at_ += 7;
        return name && push(*name);
      }
      case 0x3A:
      case 0x3C: {
        if (!has(7)) return false;
        auto sheets = sheetsOf(get16(rgce_, at_ + 1));
        // A 3-D reference has no separate token for offsets, so the site tells whether this is a
        // shared formula, whose relative parts count from its cell. A deleted one keeps its sheet,
        // as in Data!#REF!.
        auto text = base == 0x3A ? cellAt(at_ + 3, site_.shared) : std::optional<std::string>("#REF!");
        at_ += 7;
        return sheets && text && push(*sheets + *text);
      }
      case 0x3B:
      case 0x3D: {
        if (!has(11)) return false;
        auto sheets = sheetsOf(get16(rgce_, at_ + 1));
        // An area is handled like the single cell above, with eight bytes of position instead of
        // four.
        auto text = base == 0x3B ? areaAt(at_ + 3, site_.shared) : std::optional<std::string>("#REF!");
        at_ += 11;
        return sheets && text && push(*sheets + *text);
      }
      default: return false;  // ptgExp, ptgTbl, the ptgElf and ptgSx kinds, and any unknown token
    }
  }

  // The spaces noted before a function's name, taken for it.
  std::string pendingPrefix() {
    std::string spaces = std::move(pendingBefore_);
    // Emptied here so that push(), at the end of call(), does not add the same spaces again.
    pendingBefore_.clear();
    return spaces;
  }

  std::string_view rgce_;
  std::string_view rgcb_;
  const FormulaSite& site_;
  const std::vector<SheetEntry>& sheets_;
  const FormulaGlobals& globals_;
  std::size_t at_ = 0;
  std::size_t extra_ = 0;  // how far rgcb has been read
  std::vector<std::string> stack_;
  // Display spaces (ptgAttrSpace) waiting for the token they stand before.
  std::string pendingBefore_, pendingOpen_, pendingClose_;
};

}  // namespace

// Serves error tokens and array constants alike. A code not listed gives nullopt, and the formula
// that holds it is then not rendered.
std::optional<std::string> errorLiteral(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return std::nullopt;
  }
}

std::optional<std::string> renderFormula(std::string_view rgce, std::string_view rgcb, const FormulaSite& site,
                                         const std::vector<SheetEntry>& sheets, const FormulaGlobals& globals) {
  // No tokens at all also gives nullopt, because the stack ends empty. A caller should read
  // nullopt as "no text available", not as an empty formula.
  return Renderer(rgce, rgcb, site, sheets, globals).render();
}

}  // namespace tablinor::spreadsheet::xls
