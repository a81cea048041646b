#include "spreadsheet/xls/biff_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "common/cancellation.h"
#include "common/cp932.h"
#include "common/little_endian.h"
#include "common/utf8.h"
#include "spreadsheet/crypto/office_crypto.h"
#include "spreadsheet/number_format.h"

namespace tablinor::spreadsheet::xls {
namespace {

using little_endian::get16;
using little_endian::get32;
using little_endian::getDouble;

Error damaged(std::string why) { return makeError(ErrorCode::Damaged, "damaged workbook: " + why); }

double rkNumber(std::uint32_t rk) {
  double d;
  if (rk & 2) {
    d = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&d, &bits, 8);
  }
  return (rk & 1) ? d / 100 : d;
}

// A BIFF8 string stored inside one record at `at`: cch (8 or 16 bits), flags, characters.
std::optional<std::string> recordString(std::string_view data, std::size_t at, bool shortLength) {
  ContinuedData reader({data.substr(std::min(at, data.size()))});
  std::string out;
  if (!reader.readUnicodeString(out, shortLength)) return std::nullopt;
  return out;
}

// A BIFF8 string of a cell record (LABEL, RSTRING) or a formula's STRING, from its 16-bit length
// on, which may go on in CONTINUE records (`parts`, the record's own first). Writers continue it
// in two ways: MS-XLS (and Excel) with a new flags byte at each boundary, as in SST; Gnumeric
// with the bytes simply going on, a character split between records at times. The count of
// bytes tells them apart: the plain concatenation holds exactly the string (and, after an
// RSTRING's text, its formatting runs: a 16-bit count, four bytes each), the other holds one
// flags byte more for each CONTINUE.
std::optional<std::string> continuedString(const std::vector<std::string_view>& parts, bool formattingRuns) {
  if (parts.size() > 1) {
    std::string whole;
    for (const std::string_view part : parts) whole.append(part);
    if (whole.size() >= 3 && (static_cast<unsigned char>(whole[2]) & 0xFE) == 0) {
      const std::size_t end = 3 + std::size_t{get16(whole, 0)} * ((whole[2] & 1) ? 2 : 1);
      const bool exact = formattingRuns
                             ? end + 2 <= whole.size() && whole.size() == end + 2 + std::size_t{get16(whole, end)} * 4
                             : whole.size() == end;
      if (exact) return recordString(whole, 0, false);
    }
  }
  ContinuedData reader(parts);
  std::string out;
  if (!reader.readUnicodeString(out)) return std::nullopt;
  return out;
}

bool needsQuotes(std::string_view sheet) {
  if (sheet.empty() || (sheet[0] >= '0' && sheet[0] <= '9')) return true;
  return !std::all_of(sheet.begin(), sheet.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string quotedSheet(std::string_view sheet) {
  if (!needsQuotes(sheet)) return std::string(sheet);
  std::string out = "'";
  for (char c : sheet) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string cellText(std::uint32_t row, std::uint32_t col, bool rowRelative, bool colRelative) {
  return (colRelative ? "" : "$") + columnLetters(col) + (rowRelative ? "" : "$") + std::to_string(row + 1);
}

// The smallest size of each cell record (what its fixed fields take), or nullopt for a record
// that holds no cell. FORMULA under its old id carries the same fields up to its flags.
std::optional<std::size_t> cellRecordSize(std::uint16_t type) {
  switch (type) {
    case record::kNumber: return 14;
    case record::kRk: return 10;
    case record::kMulRk: return 6;
    case record::kLabelSst: return 10;
    case record::kLabel:
    case record::kRString:
    case record::kBlank:
    case record::kMulBlank: return 6;
    case record::kBoolErr: return 8;
    case record::kFormula: return 20;
    case record::kFormulaBiff4: return 16;
    default: return std::nullopt;
  }
}

}  // namespace

int iconvCodePage(int biff) {
  switch (biff) {
    case 32768: return 10000;  // Macintosh Roman
    case 32769: return 1252;   // what Excel 2.1 meant by ANSI
    default: return biff;
  }
}

bool RecordReader::next(RecordView& out) {
  if (at_ + 4 > stream_.size()) {
    truncated_ =
        at_ < stream_.size() && !std::all_of(stream_.begin() + at_, stream_.end(), [](char c) { return c == 0; });
    at_ = stream_.size();
    return false;
  }
  const std::uint16_t type = get16(stream_, at_);
  const std::uint16_t length = get16(stream_, at_ + 2);
  if (at_ + 4 + length > stream_.size()) {
    truncated_ = true;
    at_ = stream_.size();
    return false;
  }
  out = RecordView{type, at_, stream_.substr(at_ + 4, length)};
  at_ += 4 + std::size_t{length};
  return true;
}

int RecordReader::peekType() const {
  if (at_ + 4 > stream_.size()) return -1;
  if (at_ + 4 + get16(stream_, at_ + 2) > stream_.size()) return -1;
  return get16(stream_, at_);
}

bool ContinuedData::advancePart() {
  if (part_ + 1 >= parts_.size()) return false;
  ++part_;
  pos_ = 0;
  return true;
}

bool ContinuedData::readBytes(void* out, std::size_t n) {
  auto* dest = static_cast<char*>(out);
  while (n > 0) {
    if (available() == 0 && !advancePart()) return false;
    const std::size_t take = std::min(n, available());
    std::memcpy(dest, parts_[part_].data() + pos_, take);
    dest += take;
    pos_ += take;
    n -= take;
  }
  return true;
}

bool ContinuedData::skip(std::uint64_t n) {
  while (n > 0) {
    if (available() == 0 && !advancePart()) return false;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, available()));
    pos_ += take;
    n -= take;
  }
  return true;
}

bool ContinuedData::atEnd() const {
  for (std::size_t p = part_; p < parts_.size(); ++p)
    if (parts_[p].size() > (p == part_ ? pos_ : 0)) return false;
  return true;
}

bool ContinuedData::readUnicodeString(std::string& out, bool shortLength) {
  std::u16string units;
  if (!readString(&units, shortLength)) return false;
  out = utf8::fromUtf16(units);
  return true;
}

bool ContinuedData::skipUnicodeString() { return readString(nullptr, false); }

bool ContinuedData::readString(std::u16string* units, bool shortLength) {
  unsigned char head[3];
  std::uint16_t cch;
  if (shortLength) {
    if (!readBytes(head, 2)) return false;
    cch = head[0];
    head[2] = head[1];
  } else {
    if (!readBytes(head, 3)) return false;
    cch = static_cast<std::uint16_t>(head[0] | (head[1] << 8));
  }
  std::uint8_t flags = head[2];
  std::uint16_t runs = 0;
  std::uint32_t extLength = 0;
  if (flags & 0x08) {
    unsigned char b[2];
    if (!readBytes(b, 2)) return false;
    runs = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  if (flags & 0x04) {
    unsigned char b[4];
    if (!readBytes(b, 4)) return false;
    extLength = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
  }
  if (units) units->reserve(cch);
  std::size_t remaining = cch;
  while (remaining > 0) {
    if (available() == 0) {
      // Characters resume in the next record after a flags byte of their own.
      if (!advancePart() || available() == 0) return false;
      flags = static_cast<std::uint8_t>(parts_[part_][pos_]);
      ++pos_;
      continue;
    }
    const std::string_view part = parts_[part_];
    if (flags & 0x01) {
      const std::size_t n = std::min(remaining, available() / 2);
      if (n == 0) return false;  // a character split across records
      if (units) utf8::appendUtf16LeUnits(*units, part.substr(pos_, n * 2));
      pos_ += n * 2;
      remaining -= n;
    } else {
      const std::size_t n = std::min(remaining, available());
      if (units)
        for (std::size_t i = 0; i < n; ++i) units->push_back(static_cast<unsigned char>(part[pos_ + i]));
      pos_ += n;
      remaining -= n;
    }
  }
  return skip(std::uint64_t{runs} * 4 + extLength);
}

std::string BiffWorkbook::decodeBytes(std::string_view bytes) const {
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(bytes);
  if (auto text = cp932::toUtf8(bytes, iconvCodePage(codePage_))) return *std::move(text);
  // Bytes the declared code page rejects are still shown, one character per byte.
  std::string out;
  utf8::appendLatin1(out, bytes);
  return out;
}

std::string BiffWorkbook::decodeCounted(std::string_view data, std::size_t at) const {
  const std::size_t count = get16(data, at);
  const std::string_view rest = data.substr(at + 2);
  if (rest.size() > count) {
    // Most writers count bytes; some count the characters of a double-byte code page, and then
    // the whole rest of the record is the text.
    std::string whole = decodeBytes(rest);
    const auto chars = std::count_if(whole.begin(), whole.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    if (static_cast<std::size_t>(chars) == count) return whole;
  }
  return decodeBytes(rest.substr(0, count));
}

// Reads the globals substream (everything before the first sheet's BOF) into a BiffWorkbook:
// one function per group of records as they come, then what needs the whole substream seen
// first (number formats, where each sheet starts, what defined names refer to).
class GlobalsReader {
 public:
  explicit GlobalsReader(BiffWorkbook& book) : book_(book), reader_(book.stream_.view(), 0) {}
  Result<void> read();

 private:
  // A defined name kept until the sheet list and EXTERNSHEET are known.
  struct PendingName {
    std::string name;
    int localSheet;
    std::string_view formula;
  };
  // The cells a defined name's formula refers to, on one sheet of this workbook.
  struct NameArea {
    std::size_t sheet = 0;
    std::uint32_t r1 = 0, r2 = 0, c1 = 0, c2 = 0;
    bool r1Rel = false, r2Rel = false, c1Rel = false, c2Rel = false;
  };

  Result<void> readBof();
  Result<void> readRecord(const RecordView& rec);
  Result<void> readFileSettings(std::uint16_t type, std::string_view d);
  void readWindow(std::string_view d);
  void readFormatting(std::uint16_t type, std::string_view d);
  Result<void> readBoundSheet(const RecordView& rec);
  void readReferences(std::uint16_t type, std::string_view d);
  void readName(std::string_view d);
  void readSst(const RecordView& rec);

  void classifyFormats();
  void locateSheets(std::size_t globalsEnd);
  void classifySubstreams();
  void markDialogSheets();
  void resolveNames();
  std::optional<NameArea> biff8NameArea(std::string_view f, bool ref) const;
  static std::optional<NameArea> biff5NameArea(std::string_view f, bool ref);

  BiffWorkbook& book_;
  RecordReader reader_;
  bool biff8_ = true;
  std::vector<PendingName> pendingNames_;
  std::vector<std::string_view> formats_;    // raw FORMAT records, decoded once all are seen
  std::vector<std::uint16_t> xfFormats_;     // each XF's format id, in XF order
  std::vector<std::uint32_t> plyPositions_;  // each BOUNDSHEET's lbPlyPos
  bool window1Seen_ = false;
  std::size_t wantedActive_ = 0;
};

Result<void> GlobalsReader::read() {
  if (auto ok = readBof(); !ok) return ok;
  RecordView rec;
  while (reader_.next(rec)) {
    if (stopRequested()) return stoppedError();
    if (rec.type == record::kEof) {
      book_.activeSheet_ = wantedActive_ < book_.sheets_.size() ? wantedActive_ : 0;
      classifyFormats();
      locateSheets(rec.offset + 4 + rec.data.size());
      classifySubstreams();
      markDialogSheets();
      resolveNames();
      return {};
    }
    if (auto ok = readRecord(rec); !ok) return ok;
  }
  if (reader_.truncated()) return damaged("the workbook globals are cut short");
  return damaged("the workbook globals have no end");
}

// MS-XLS 2.4.21 BOF: vers 0x0600 is BIFF8. MS-XLS knows no older version; BIFF5 and BIFF7
// write 0x0500 there, and BIFF2-4 start with BOF records of other ids (0x0009, 0x0209, 0x0409).
Result<void> GlobalsReader::readBof() {
  const std::string_view stream = book_.stream_.view();
  RecordView rec;
  if (!reader_.next(rec) || rec.type != record::kBof || rec.data.size() < 4) {
    if (stream.size() >= 2 && (get16(stream, 0) == 0x0009 || get16(stream, 0) == 0x0209 || get16(stream, 0) == 0x0409))
      return makeError(ErrorCode::Unsupported, "BIFF2-4 workbooks are not supported");
    return damaged("no BOF record at the start");
  }
  const std::uint16_t vers = get16(rec.data, 0);
  if (vers == 0x0600) {
    book_.version_ = BiffVersion::Biff8;
    book_.codePage_ = 1200;
  } else if (vers >= 0x0500 && vers <= 0x05FF) {
    // BIFF5 and BIFF7 writers put their own minor version in the low byte (0x0580 and others).
    book_.version_ = BiffVersion::Biff5;
  } else {
    return makeError(ErrorCode::Unsupported, "unsupported BIFF version");
  }
  biff8_ = book_.version_ == BiffVersion::Biff8;
  return {};
}

Result<void> GlobalsReader::readRecord(const RecordView& rec) {
  switch (rec.type) {
    case record::kFilepass:
    case record::kCodePage:
    case record::kDateMode: return readFileSettings(rec.type, rec.data);
    case record::kWindow1: readWindow(rec.data); break;
    case record::kFormat:
    case record::kXf: readFormatting(rec.type, rec.data); break;
    case record::kBoundSheet: return readBoundSheet(rec);
    case record::kSupBook:
    case record::kExternName:
    case record::kExternSheet: readReferences(rec.type, rec.data); break;
    case record::kName: readName(rec.data); break;
    case record::kSst: readSst(rec); break;
    default: break;
  }
  return {};
}

// How the rest of the file is to be read: MS-XLS 2.4.117 FilePass (encrypted), 2.4.52 CodePage
// (the code page of BIFF5 strings; BIFF8 strings are Unicode whatever it says) and 2.4.77
// Date1904 (the date system).
Result<void> GlobalsReader::readFileSettings(std::uint16_t type, std::string_view d) {
  switch (type) {
    case record::kFilepass:
      if (!book_.decrypted_) return makeError(ErrorCode::Encrypted, std::string(crypto::kNeedsPassword));
      break;
    case record::kCodePage:
      if (d.size() >= 2 && !biff8_) book_.codePage_ = get16(d, 0);
      break;
    case record::kDateMode:
      if (d.size() >= 2) book_.date1904_ = get16(d, 0) != 0;
      break;
    default: break;
  }
  return {};
}

// MS-XLS 2.4.345 Window1: itabCur at offset 10 is the active sheet, an index over every
// BoundSheet8, chart sheets included. Only the first window counts.
void GlobalsReader::readWindow(std::string_view d) {
  if (!window1Seen_ && d.size() >= 12) wantedActive_ = get16(d, 10);
  window1Seen_ = true;
}

// MS-XLS 2.4.126 Format (kept raw until the code page is certain) and 2.4.353 XF, whose ifmt at
// offset 2 names the number format of every cell that uses it.
void GlobalsReader::readFormatting(std::uint16_t type, std::string_view d) {
  if (type == record::kFormat) formats_.push_back(d);
  else xfFormats_.push_back(d.size() >= 4 ? get16(d, 2) : 0);
}

// MS-XLS 2.4.28 BoundSheet8: lbPlyPos, hsState, dt (0 worksheet or dialog sheet, 1 macro sheet,
// 2 chart sheet, 6 VBA module) and the name (BIFF8 ShortXLUnicodeString; BIFF5 code-page bytes
// after an 8-bit length).
Result<void> GlobalsReader::readBoundSheet(const RecordView& rec) {
  const std::string_view d = rec.data;
  if (d.size() < 7) return damaged("a BOUNDSHEET record is too short");
  std::string name;
  if (biff8_) {
    auto decoded = recordString(d, 6, true);
    if (!decoded) return damaged("a sheet name is cut short");
    name = *std::move(decoded);
  } else {
    const std::size_t n = static_cast<unsigned char>(d[6]);
    if (7 + n > d.size()) return damaged("a sheet name is cut short");
    name = book_.decodeBytes(d.substr(7, n));
  }
  SheetKind kind = SheetKind::Worksheet;
  switch (static_cast<unsigned char>(d[5])) {
    case 0: kind = SheetKind::Worksheet; break;
    case 1: kind = SheetKind::Macro; break;
    case 2: kind = SheetKind::Chart; break;
    default: kind = SheetKind::Other; break;
  }
  book_.sheets_.push_back(SheetEntry{std::move(name), kind});
  book_.locations_.push_back(SheetLocation{rec.offset, 0});
  plyPositions_.push_back(get32(d, 0));
  return {};
}

// What 3-D references and external names in formulas point at: MS-XLS 2.4.271 SupBook (cch
// 0x0401 marks this workbook's own, 0x3A01 add-in functions), the 2.4.105 ExternName records
// after a SupBook (their name a ShortXLUnicodeString at offset 6), and 2.4.106 ExternSheet,
// an array of 2.5.344 XTI (iSupBook, itabFirst, itabLast). BIFF5 names its sheets inside the
// formula instead.
void GlobalsReader::readReferences(std::uint16_t type, std::string_view d) {
  if (!biff8_) return;
  auto& globals = book_.formulaGlobals_;
  if (type == record::kSupBook) {
    using Book = FormulaGlobals::Book;
    const std::uint16_t cch = d.size() == 4 ? get16(d, 2) : 0;
    globals.supBooks.push_back({cch == 0x0401 ? Book::Self : cch == 0x3A01 ? Book::AddIn : Book::Other, {}});
    return;
  }
  if (type == record::kExternName) {
    if (globals.supBooks.empty()) return;
    // Every EXTERNNAME keeps its place in the count, a name that cannot be read as an empty one.
    globals.supBooks.back().externalNames.push_back(recordString(d, 6, true).value_or(""));
    return;
  }
  if (d.size() < 2) return;
  const std::size_t n = std::min<std::size_t>(get16(d, 0), (d.size() - 2) / 6);
  for (std::size_t i = 0; i < n; ++i)
    globals.xti.push_back({get16(d, 2 + i * 6), get16(d, 4 + i * 6), get16(d, 6 + i * 6)});
}

// MS-XLS 2.4.150 Lbl: a defined name, unless fBuiltin (0x20: print area and the like); itab
// gives the sheet it is local to (one-based, 0 for the workbook), then the name, then the
// formula of cce bytes. A name that does not fit its record is passed over.
void GlobalsReader::readName(std::string_view d) {
  // ptgName counts NAME records, built-in and unreadable ones included.
  auto& formulaNames = book_.formulaGlobals_.names;
  formulaNames.emplace_back();
  if (d.size() < 14) return;
  const std::uint16_t grbit = get16(d, 0);
  if (grbit & 0x20) return;
  const std::size_t cch = static_cast<unsigned char>(d[3]);
  const std::size_t cce = get16(d, 4);
  const std::uint16_t itab = get16(d, 8);
  std::string name;
  std::size_t formulaAt;
  if (biff8_) {
    if (15 > d.size()) return;
    const bool high = d[14] & 1;
    const std::size_t bytes = cch * (high ? 2 : 1);
    if (15 + bytes > d.size()) return;
    // BIFF8 "compressed" characters are Latin-1, one byte each.
    if (high) name = utf8::fromUtf16Le(d.substr(15, bytes));
    else utf8::appendLatin1(name, d.substr(15, cch));
    formulaAt = 15 + bytes;
  } else {
    if (14 + cch > d.size()) return;
    name = book_.decodeBytes(d.substr(14, cch));
    formulaAt = 14 + cch;
  }
  if (biff8_) formulaNames.back() = FormulaGlobals::Name{name, itab == 0 ? -1 : itab - 1};
  if (formulaAt + cce > d.size()) return;
  pendingNames_.push_back(PendingName{std::move(name), itab == 0 ? -1 : itab - 1, d.substr(formulaAt, cce)});
}

// MS-XLS 2.4.265 SST with the 2.4.58 Continue records that carry the rest of it: only where
// each part lies is noted here; strings are found and decoded when a cell asks for one.
void GlobalsReader::readSst(const RecordView& rec) {
  if (!biff8_ || rec.data.size() < 8) return;
  book_.sstOffset_ = rec.offset;
  book_.sstParts_.push_back({rec.offset + 4, rec.data.size()});
  while (reader_.peekType() == record::kContinue) {
    RecordView more;
    reader_.next(more);
    book_.sstParts_.push_back({more.offset + 4, more.data.size()});
  }
}

// Custom number formats by id, then each XF's date classification.
void GlobalsReader::classifyFormats() {
  std::map<std::uint16_t, std::string> codes;
  for (std::string_view f : formats_) {
    if (f.size() < 3) continue;
    std::optional<std::string> code;
    if (biff8_) {
      code = recordString(f, 2, false);
    } else {
      const std::size_t n = static_cast<unsigned char>(f[2]);
      if (3 + n <= f.size()) code = book_.decodeBytes(f.substr(3, n));
    }
    if (code) codes[get16(f, 0)] = *std::move(code);
  }
  book_.xfIsDate_.reserve(xfFormats_.size());
  for (std::uint16_t id : xfFormats_) {
    auto it = codes.find(id);
    const std::string_view code = it != codes.end() ? std::string_view(it->second) : std::string_view();
    book_.xfIsDate_.push_back(isDateFormat(id, it != codes.end() ? &code : nullptr));
  }
}

// Sheets: lbPlyPos when it points at a BOF, else the n-th top-level BOF after the globals
// (some writers leave lbPlyPos wrong).
void GlobalsReader::locateSheets(std::size_t globalsEnd) {
  const std::string_view stream = book_.stream_.view();
  auto isBofAt = [&](std::size_t at) {
    return at + 8 <= stream.size() && get16(stream, at) == record::kBof && get16(stream, at + 2) >= 4;
  };
  std::vector<std::size_t> topLevelBofs;
  bool scannedBofs = false;
  for (std::size_t i = 0; i < book_.sheets_.size(); ++i) {
    if (isBofAt(plyPositions_[i]) && plyPositions_[i] >= globalsEnd) {
      book_.locations_[i].bofOffset = plyPositions_[i];
      continue;
    }
    if (!scannedBofs) {
      scannedBofs = true;
      RecordReader scan(stream, globalsEnd);
      RecordView r;
      int depth = 0;
      while (scan.next(r)) {
        if (r.type == record::kBof) {
          if (depth == 0) topLevelBofs.push_back(r.offset);
          ++depth;
        } else if (r.type == record::kEof && depth > 0) {
          --depth;
        }
      }
    }
    book_.locations_[i].bofOffset = i < topLevelBofs.size() ? topLevelBofs[i] : std::string::npos;
  }
}

// What a sheet is, by what its substream holds: the dt of its BOF (MS-XLS 2.4.21: 0x0010 a
// worksheet or dialog sheet, 0x0020 a chart, 0x0040 a macro sheet, 0x0006 a VBA module), as
// LibreOffice reads it, whatever the BOUNDSHEET says: a BIFF5 workbook embedded in another
// document may call its only worksheet a chart. A BOF of another type leaves the BOUNDSHEET's
// word.
void GlobalsReader::classifySubstreams() {
  const std::string_view stream = book_.stream_.view();
  for (std::size_t i = 0; i < book_.sheets_.size(); ++i) {
    const std::size_t bof = book_.locations_[i].bofOffset;
    if (bof == std::string::npos || bof + 8 > stream.size() || get16(stream, bof + 2) < 4) continue;
    switch (get16(stream, bof + 6)) {
      case 0x0010: book_.sheets_[i].kind = SheetKind::Worksheet; break;
      case 0x0020: book_.sheets_[i].kind = SheetKind::Chart; break;
      case 0x0040: book_.sheets_[i].kind = SheetKind::Macro; break;
      case 0x0006: book_.sheets_[i].kind = SheetKind::Other; break;
      default: break;
    }
  }
}

// Dialog sheets are worksheets (dt 0) whose MS-XLS 2.4.351 WsBool has fDialog (0x10) set; it
// stands near the start of the substream, before DIMENSIONS and the first ROW.
void GlobalsReader::markDialogSheets() {
  for (std::size_t i = 0; i < book_.sheets_.size(); ++i) {
    if (book_.sheets_[i].kind != SheetKind::Worksheet || book_.locations_[i].bofOffset == std::string::npos) continue;
    RecordReader scan(book_.stream_.view(), book_.locations_[i].bofOffset);
    RecordView r;
    scan.next(r);
    while (scan.next(r)) {
      if (r.type == record::kWsBool) {
        if (!r.data.empty() && (static_cast<unsigned char>(r.data[0]) & 0x10))
          book_.sheets_[i].kind = SheetKind::Dialog;
        break;
      }
      if (r.type == record::kEof || r.type == record::kBof || r.type == record::kDimensions || r.type == record::kRow)
        break;
    }
  }
}

// Defined names whose whole formula is one reference to one cell or one range of one sheet of
// this workbook (PtgRef3d or PtgArea3d, of any data type); others are not listed.
void GlobalsReader::resolveNames() {
  for (const auto& pending : pendingNames_) {
    const std::string_view f = pending.formula;
    if (f.empty()) continue;
    const std::uint8_t ptg = static_cast<std::uint8_t>(f[0]);
    const bool ref = ptg == 0x3A || ptg == 0x5A || ptg == 0x7A;
    const bool area = ptg == 0x3B || ptg == 0x5B || ptg == 0x7B;
    if (!ref && !area) continue;
    const auto a = biff8_ ? biff8NameArea(f, ref) : biff5NameArea(f, ref);
    if (!a || a->sheet >= book_.sheets_.size() || a->r1 > a->r2 || a->c1 > a->c2) continue;
    std::string formula = quotedSheet(book_.sheets_[a->sheet].name) + "!" + cellText(a->r1, a->c1, a->r1Rel, a->c1Rel);
    if (a->r1 != a->r2 || a->c1 != a->c2) formula += ":" + cellText(a->r2, a->c2, a->r2Rel, a->c2Rel);
    const int local = pending.localSheet < static_cast<int>(book_.sheets_.size()) ? pending.localSheet : -1;
    book_.names_.push_back(DefinedName{pending.name, local, std::move(formula)});
  }
}

// MS-XLS 2.5.198.85 PtgRef3d and 2.5.198.28 PtgArea3d: ixti into ExternSheet, then rows and
// columns whose top bits say relative column (0x4000) and relative row (0x8000). The XTI must
// name this workbook's own SupBook and one sheet.
std::optional<GlobalsReader::NameArea> GlobalsReader::biff8NameArea(std::string_view f, bool ref) const {
  if (f.size() != (ref ? 7u : 11u)) return std::nullopt;
  const std::uint16_t ixti = get16(f, 1);
  const auto& globals = book_.formulaGlobals_;
  if (ixti >= globals.xti.size()) return std::nullopt;
  const auto& x = globals.xti[ixti];
  if (x.supBook >= globals.supBooks.size() || globals.supBooks[x.supBook].kind != FormulaGlobals::Book::Self ||
      x.firstSheet != x.lastSheet)
    return std::nullopt;
  NameArea a;
  a.sheet = x.firstSheet;
  if (ref) {
    a.r1 = a.r2 = get16(f, 3);
    const std::uint16_t col = get16(f, 5);
    a.c1 = a.c2 = col & 0x3FFF;
    a.c1Rel = a.c2Rel = col & 0x4000;
    a.r1Rel = a.r2Rel = col & 0x8000;
  } else {
    a.r1 = get16(f, 3);
    a.r2 = get16(f, 5);
    const std::uint16_t cf = get16(f, 7), cl = get16(f, 9);
    a.c1 = cf & 0x3FFF;
    a.c2 = cl & 0x3FFF;
    a.c1Rel = cf & 0x4000;
    a.r1Rel = cf & 0x8000;
    a.c2Rel = cl & 0x4000;
    a.r2Rel = cl & 0x8000;
  }
  return a;
}

// The BIFF5 forms: a negative ixals for this workbook, first and last sheet at 11 and 13, then
// the row (with the relative bits in its top two) and an 8-bit column.
std::optional<GlobalsReader::NameArea> GlobalsReader::biff5NameArea(std::string_view f, bool ref) {
  if (f.size() != (ref ? 18u : 21u)) return std::nullopt;
  if (static_cast<std::int16_t>(get16(f, 1)) >= 0) return std::nullopt;  // an external workbook
  const std::uint16_t first = get16(f, 11), last = get16(f, 13);
  if (first != last) return std::nullopt;
  NameArea a;
  a.sheet = first;
  if (ref) {
    const std::uint16_t rw = get16(f, 15);
    a.r1 = a.r2 = rw & 0x3FFF;
    a.c1Rel = a.c2Rel = rw & 0x4000;
    a.r1Rel = a.r2Rel = rw & 0x8000;
    a.c1 = a.c2 = static_cast<unsigned char>(f[17]);
  } else {
    const std::uint16_t rf = get16(f, 15), rl = get16(f, 17);
    a.r1 = rf & 0x3FFF;
    a.r2 = rl & 0x3FFF;
    a.c1Rel = rf & 0x4000;
    a.r1Rel = rf & 0x8000;
    a.c2Rel = rl & 0x4000;
    a.r2Rel = rl & 0x8000;
    a.c1 = static_cast<unsigned char>(f[19]);
    a.c2 = static_cast<unsigned char>(f[20]);
  }
  return a;
}

Result<BiffWorkbook> BiffWorkbook::parse(StreamBytes stream, bool decrypted) {
  BiffWorkbook book;
  book.stream_ = std::move(stream);
  book.decrypted_ = decrypted;
  if (auto ok = GlobalsReader(book).read(); !ok) {
    // Globals that do not parse once decrypted were not encrypted as their FILEPASS says.
    if (decrypted && ok.error().code == ErrorCode::Damaged)
      return makeError(ErrorCode::Encrypted, "the workbook's encryption cannot be undone: " + ok.error().reason);
    return ok.error();
  }
  return book;
}

Result<const std::string*> BiffWorkbook::sharedString(std::uint32_t index) {
  if (const auto it = sstTexts_.find(index); it != sstTexts_.end()) return &it->second;
  // The unique count in the SST header is not trusted (some writers get it wrong): strings are
  // found as far as the records hold them. Those before the one asked are skipped, not decoded,
  // their starts kept for a later ask.
  if (sstParts_.empty()) return damaged("a shared string index is out of range");
  std::vector<std::string_view> parts;
  parts.reserve(sstParts_.size());
  for (const auto& [offset, length] : sstParts_) parts.push_back(stream_.view().substr(offset, length));
  ContinuedData reader(std::move(parts));
  if (index >= sstStarts_.size()) {
    reader.seek(sstResume_);
    while (sstStarts_.size() <= index) {
      sstStarts_.push_back(reader.position());
      if (!reader.skipUnicodeString()) {
        sstStarts_.pop_back();
        return damaged("the shared strings are cut short");
      }
    }
    sstResume_ = reader.position();
  }
  reader.seek(sstStarts_[index]);
  std::string text;
  if (!reader.readUnicodeString(text)) return damaged("the shared strings are cut short");
  return &sstTexts_.emplace(index, std::move(text)).first->second;
}

Value BiffWorkbook::numberValue(double number, std::uint16_t xf) const {
  if (xf < xfIsDate_.size() && xfIsDate_[xf]) return Value::dateInSystem(number, date1904_);
  return Value::number(number);
}

Result<std::vector<Value>> BiffWorkbook::readCells(std::size_t sheet, std::span<const CellRef> cells) {
  if (sheet >= sheets_.size() || locations_[sheet].bofOffset == std::string::npos)
    return damaged("the sheet's data cannot be found");
  const bool biff8 = version_ == BiffVersion::Biff8;
  std::vector<Value> values(cells.size(), Value::empty());
  // Wanted cells, sorted, each with the positions in `values` that ask for it.
  std::vector<std::pair<CellRef, std::size_t>> wanted;
  wanted.reserve(cells.size());
  std::uint32_t lastRow = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    wanted.push_back({cells[i], i});
    lastRow = std::max(lastRow, cells[i].row);
  }
  if (wanted.empty()) return values;
  std::sort(wanted.begin(), wanted.end());
  auto find = [&](std::uint32_t row, std::uint32_t col) {
    return std::equal_range(wanted.begin(), wanted.end(), std::pair<CellRef, std::size_t>{CellRef{row, col}, 0},
                            [](const auto& a, const auto& b) { return a.first < b.first; });
  };
  // By position in `values`: the shared string it holds, resolved after the scan (strings are
  // decoded only as far as the highest index a wanted cell uses).
  std::vector<std::optional<std::uint32_t>> sstIndex(cells.size());
  // A cell is what the last record that covers it says, as Excel and xlrd read a sheet that
  // holds a cell twice.
  auto assign = [&](std::uint32_t row, std::uint32_t col, const auto& make) {
    auto [lo, hi] = find(row, col);
    if (lo == hi) return false;
    Value v = make();
    for (auto it = lo; it != hi; ++it) {
      values[it->second] = v;
      sstIndex[it->second].reset();
    }
    return true;
  };

  // Cell records may come in any row order (xlwt writes rows in the order a program first
  // touched them; other writers put MULBLANK runs of later rows first), so only the sheet's EOF
  // proves a cell absent: the whole substream is read. Records of rows nobody asked for are
  // checked for their fixed size and passed over by length, never decoded.
  const std::uint32_t firstRow = wanted.front().first.row;
  RecordReader reader(stream_.view(), locations_[sheet].bofOffset);
  RecordView rec;
  reader.next(rec);  // the sheet's own BOF
  int depth = 0;
  std::optional<CellRef> pendingString;  // a FORMULA whose text result follows in STRING
  bool ended = false;
  // A text too long for its record goes on in CONTINUE records (LABEL and RSTRING as Gnumeric
  // writes them, STRING): the record's data from `at` on and theirs, in order (BIFF8 strings as
  // continuedString reads them; BIFF5 bytes simply go on).
  std::string joined;
  auto continued = [&](std::string_view d, std::size_t at) {
    std::vector<std::string_view> parts{d.substr(std::min(at, d.size()))};
    RecordView more;
    while (reader.peekType() == record::kContinue && reader.next(more)) parts.push_back(more.data);
    return parts;
  };
  // The BIFF5 form: the record's data with the CONTINUE records' appended.
  auto joinedRecord = [&](std::string_view d) -> std::string_view {
    const auto parts = continued(d, 0);
    if (parts.size() == 1) return d;
    joined.clear();
    for (const std::string_view part : parts) joined.append(part);
    return joined;
  };
  while (reader.next(rec)) {
    if (stopRequested()) return stoppedError();
    const std::string_view d = rec.data;
    if (rec.type == record::kBof) {
      ++depth;  // an embedded chart
      continue;
    }
    if (rec.type == record::kEof) {
      if (depth == 0) {
        ended = true;
        break;
      }
      --depth;
      continue;
    }
    if (depth > 0) continue;
    if (rec.type == record::kString) {
      if (!pendingString) continue;
      const CellRef at = *pendingString;
      pendingString.reset();
      std::string text;
      if (biff8) {
        auto decoded = continuedString(continued(d, 0), false);
        if (!decoded) return damaged("a formula's text result is cut short");
        text = *std::move(decoded);
      } else {
        const std::string_view whole = joinedRecord(d);
        if (whole.size() < 2 || 2 + std::size_t{get16(whole, 0)} > whole.size())
          return damaged("a formula's text result is cut short");
        text = decodeCounted(whole, 0);
      }
      assign(at.row, at.column, [&] { return Value::text(text); });
      continue;
    }
    const auto minimumSize = cellRecordSize(rec.type);
    if (!minimumSize) continue;
    if (d.size() < *minimumSize) return damaged("a cell record is too short");
    pendingString.reset();
    const std::uint32_t row = get16(d, 0);
    const std::uint32_t col = get16(d, 2);
    // Decrypted records come out as noise where the file's encryption was not undone as it was
    // done: a cell beyond the grid of 256 columns (and, in BIFF5, 16,384 rows) shows it, and the
    // file is refused rather than read as empty cells.
    if (decrypted_ && (col > 0xFF || (!biff8 && row > 0x3FFF)))
      return makeError(ErrorCode::Encrypted,
                       "the workbook's encryption cannot be undone: its decrypted cells make no sense");
    if (row < firstRow || row > lastRow) continue;
    switch (rec.type) {
      case record::kNumber: assign(row, col, [&] { return numberValue(getDouble(d, 6), get16(d, 4)); }); break;
      case record::kRk: assign(row, col, [&] { return numberValue(rkNumber(get32(d, 6)), get16(d, 4)); }); break;
      case record::kMulRk: {
        const std::size_t n = (d.size() - 6) / 6;
        for (std::size_t i = 0; i < n; ++i)
          assign(row, col + static_cast<std::uint32_t>(i),
                 [&] { return numberValue(rkNumber(get32(d, 6 + i * 6)), get16(d, 4 + i * 6)); });
        break;
      }
      case record::kLabelSst: {
        auto [lo, hi] = find(row, col);
        for (auto it = lo; it != hi; ++it) {
          values[it->second] = Value::empty();
          sstIndex[it->second] = get32(d, 6);
        }
        break;
      }
      case record::kLabel:
      case record::kRString: {
        std::optional<std::string> text;
        if (biff8) {
          text = continuedString(continued(d, 6), rec.type == record::kRString);
        } else if (const std::string_view whole = joinedRecord(d);
                   whole.size() >= 8 && 8 + std::size_t{get16(whole, 6)} <= whole.size()) {
          text = rec.type == record::kLabel ? decodeCounted(whole, 6) : decodeBytes(whole.substr(8, get16(whole, 6)));
        }
        if (!text) return damaged("a text cell is cut short");
        assign(row, col, [&] { return Value::text(*text); });
        break;
      }
      case record::kBoolErr:
        assign(row, col, [&] {
          const std::uint8_t b = static_cast<std::uint8_t>(d[6]);
          return d[7] ? Value::error(errorLiteral(b).value_or("#ERROR")) : Value::boolean(b != 0);
        });
        break;
      case record::kFormula:
      case record::kFormulaBiff4: {
        const bool special = get16(d, 12) == 0xFFFF;
        const std::uint8_t kind = static_cast<std::uint8_t>(d[6]);
        if (special && kind == 0) {
          // The text follows in a STRING record; without one the cell has no value.
          if (assign(row, col, [] { return Value::empty(); })) pendingString = CellRef{row, col};
          break;
        }
        assign(row, col, [&] {
          if (!special) return numberValue(getDouble(d, 6), get16(d, 4));
          const std::uint8_t b = static_cast<std::uint8_t>(d[8]);
          switch (kind) {
            case 1: return Value::boolean(b != 0);
            case 2: return Value::error(errorLiteral(b).value_or("#ERROR"));
            case 3: return Value::text("");
            default: return Value::empty();
          }
        });
        break;
      }
      case record::kBlank: assign(row, col, [] { return Value::empty(); }); break;
      case record::kMulBlank: {
        const std::size_t n = (d.size() - 6) / 2;
        for (std::size_t i = 0; i < n; ++i)
          assign(row, col + static_cast<std::uint32_t>(i), [] { return Value::empty(); });
        break;
      }
      default: break;
    }
  }
  if (!ended && reader.truncated()) return damaged("the sheet's data is cut short");

  // Lowest index first, so that the strings before each are skipped once.
  std::vector<std::size_t> bySst;
  for (std::size_t pos = 0; pos < sstIndex.size(); ++pos)
    if (sstIndex[pos]) bySst.push_back(pos);
  std::sort(bySst.begin(), bySst.end(), [&](std::size_t a, std::size_t b) { return *sstIndex[a] < *sstIndex[b]; });
  for (const std::size_t pos : bySst) {
    auto text = sharedString(*sstIndex[pos]);
    if (!text) return text.error();
    values[pos] = Value::text(**text);
  }
  return values;
}

// MS-XLS 2.4.127 Formula (its CellParsedFormula at offset 20: cce, rgce, then rgcb), whose
// tokens are a lone ptgExp (row, column) where the cell uses the shared formula of a 2.4.260
// ShrFmla (RefU range, reserved byte, cUse, then the formula at offset 8) or the array formula
// of a 2.4.4 Array (RefU, flags, 4 reserved bytes, then the formula at offset 12) that follows
// the FORMULA of the cell it names.
std::optional<std::string> BiffWorkbook::formulaText(std::size_t sheet, CellRef cell, std::size_t formulaAt,
                                                     const std::map<std::uint64_t, std::size_t>& sharedFormulas) const {
  if (version_ != BiffVersion::Biff8) return std::nullopt;
  auto recordAt = [&](std::size_t offset) -> std::optional<RecordView> {
    RecordReader reader(stream_.view(), offset);
    RecordView rec;
    if (!reader.next(rec)) return std::nullopt;
    return rec;
  };
  // The parsed formula that starts with its cce at `at`.
  auto tokens = [](std::string_view d, std::size_t at) -> std::optional<std::pair<std::string_view, std::string_view>> {
    if (d.size() < at + 2 || d.size() - at - 2 < get16(d, at)) return std::nullopt;
    const std::size_t cce = get16(d, at);
    return std::pair{d.substr(at + 2, cce), d.substr(at + 2 + cce)};
  };
  const auto formula = recordAt(formulaAt);
  if (!formula || formula->type != record::kFormula) return std::nullopt;
  auto own = tokens(formula->data, 20);
  if (!own) return std::nullopt;
  FormulaSite site{cell, sheet, false};
  if (own->first.empty() || own->first[0] != 0x01)
    return renderFormula(own->first, own->second, site, sheets_, formulaGlobals_);
  if (own->first.size() != 5) return std::nullopt;
  const std::uint64_t master = (std::uint64_t{get16(own->first, 1)} << 16) | get16(own->first, 3);
  const auto found = sharedFormulas.find(master);
  if (found == sharedFormulas.end()) return std::nullopt;
  const auto shared = recordAt(found->second);
  if (!shared || shared->data.size() < 6) return std::nullopt;
  const std::string_view d = shared->data;
  const std::uint32_t firstRow = get16(d, 0), lastRow = get16(d, 2);
  const std::uint32_t firstColumn = static_cast<unsigned char>(d[4]), lastColumn = static_cast<unsigned char>(d[5]);
  if (cell.row < firstRow || cell.row > lastRow || cell.column < firstColumn || cell.column > lastColumn)
    return std::nullopt;
  site.shared = shared->type == record::kShrFmla;
  auto theirs = tokens(d, site.shared ? 8 : 12);
  if (!theirs) return std::nullopt;
  return renderFormula(theirs->first, theirs->second, site, sheets_, formulaGlobals_);
}

Result<void> BiffWorkbook::visitCells(std::size_t sheet, const CellVisitor& visit) {
  if (sheet >= sheets_.size() || locations_[sheet].bofOffset == std::string::npos)
    return damaged("the sheet's data cannot be found");
  // What each cell record covers, in record order: the last record of a cell decides it, as in
  // readCells. Blank records count too, since a later one empties the cell.
  constexpr std::uint8_t kFormulaCell = 1, kRichCell = 2, kBlankCell = 4;
  struct Covered {
    std::uint64_t key;  // row << 16 | column
    std::uint8_t flags;
    std::size_t formulaAt = 0;  // of the FORMULA record, for a formula cell
  };
  std::vector<Covered> covered;
  // The SHRFMLA and ARRAY records, by the cell of the FORMULA each follows: the cell that the
  // ptgExp of the cells sharing the formula names.
  std::map<std::uint64_t, std::size_t> sharedFormulas;
  constexpr std::uint64_t kNoFormula = ~std::uint64_t{0};
  std::uint64_t lastFormula = kNoFormula;
  RecordReader reader(stream_.view(), locations_[sheet].bofOffset);
  RecordView rec;
  reader.next(rec);
  int depth = 0;
  while (reader.next(rec)) {
    if (rec.type == record::kBof) {
      ++depth;
      continue;
    }
    if (rec.type == record::kEof) {
      if (depth-- == 0) break;
      continue;
    }
    if (depth > 0) continue;
    if ((rec.type == record::kShrFmla || rec.type == record::kArray) && lastFormula != kNoFormula) {
      sharedFormulas.insert_or_assign(lastFormula, rec.offset);
      continue;
    }
    const auto minimumSize = cellRecordSize(rec.type);
    if (!minimumSize || rec.data.size() < *minimumSize) continue;  // readCells reports a short one
    const std::uint64_t key = (std::uint64_t{get16(rec.data, 0)} << 16) | get16(rec.data, 2);
    lastFormula = kNoFormula;
    switch (rec.type) {
      case record::kMulRk:
      case record::kMulBlank: {
        const std::size_t width = rec.type == record::kMulRk ? 6 : 2;
        const std::uint8_t flags = rec.type == record::kMulRk ? 0 : kBlankCell;
        for (std::size_t i = 0; i < (rec.data.size() - 6) / width; ++i) covered.push_back({key + i, flags});
        break;
      }
      case record::kBlank: covered.push_back({key, kBlankCell}); break;
      case record::kRString: covered.push_back({key, kRichCell}); break;
      case record::kFormula:
      case record::kFormulaBiff4:
        covered.push_back({key, kFormulaCell, rec.offset});
        lastFormula = key;
        break;
      default: covered.push_back({key, 0}); break;
    }
  }
  std::stable_sort(covered.begin(), covered.end(), [](const Covered& a, const Covered& b) { return a.key < b.key; });
  // Each cell once, as its last record left it.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < covered.size(); ++i) {
    if (i + 1 < covered.size() && covered[i + 1].key == covered[i].key) continue;
    if (!(covered[i].flags & kBlankCell)) covered[kept++] = covered[i];
  }
  covered.resize(kept);

  constexpr std::size_t kPiece = 16384;
  std::vector<CellRef> cells;
  SheetCell cell;
  for (std::size_t first = 0; first < covered.size(); first += kPiece) {
    const std::size_t end = std::min(covered.size(), first + kPiece);
    cells.clear();
    for (std::size_t i = first; i < end; ++i)
      cells.push_back(CellRef{static_cast<std::uint32_t>(covered[i].key >> 16),
                              static_cast<std::uint32_t>(covered[i].key & 0xFFFF)});
    auto values = readCells(sheet, cells);
    if (!values) return values.error();
    for (std::size_t i = first; i < end; ++i) {
      Value& value = (*values)[i - first];
      if (value.isEmpty()) continue;
      cell.cell = cells[i - first];
      cell.value = std::move(value);
      cell.hasFormula = covered[i].flags & kFormulaCell;
      cell.formula.clear();
      if (cell.hasFormula) {
        if (auto text = formulaText(sheet, cell.cell, covered[i].formulaAt, sharedFormulas))
          cell.formula = *std::move(text);
      }
      cell.richText = covered[i].flags & kRichCell;
      if (!visit(cell)) return {};
    }
  }
  return {};
}

}  // namespace tablinor::spreadsheet::xls
