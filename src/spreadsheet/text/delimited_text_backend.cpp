// The csv/txt format backend: one sheet named after the file, every cell text as written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "common/atomic_file.h"
#include "common/cancellation.h"
#include "common/cp932.h"
#include "common/text_file.h"
#include "common/utf8.h"
#include "spreadsheet/cell_text_limit.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/text/delimited_text.h"

namespace tablinor::spreadsheet {
namespace {

// A write-back holds the whole file (and its rewritten copy) in memory; larger files are read
// only, as a stream.
constexpr std::size_t kMaxTextFileBytes = std::size_t{1} << 30;
constexpr std::size_t kMaxCellCharacters = 32767;
constexpr std::size_t kReadPiece = 64 * 1024;
// The encoding is decided on this much text from the file's first byte above 0x7F: the same
// bytes whichever cells are read, so a value never depends on the cells asked with it.
constexpr std::size_t kEncodingSample = 1024 * 1024;

enum class Encoding { Cp932, Utf8, Utf8WithBom };

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr openForReading(const std::filesystem::path& path) {
  return FilePtr(std::fopen(path.c_str(), "rb"), &std::fclose);
}

std::string hexBytes(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where a text stops being valid CP932: the offset and bytes of its first undecodable character.
std::pair<size_t, std::string_view> firstBadCp932(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t length = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
    const std::string_view character = s.substr(i, length);
    if (character.size() < length || !cp932::toUtf8(character)) return {i, character};
    i += length;
  }
  return {s.size(), {}};
}

// Where a text stops being valid UTF-8: the offset and its first bad byte.
std::pair<size_t, std::string_view> firstBadUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > s.size() || !utf8::isValid(s.substr(i, length))) return {i, s.substr(i, 1)};
    i += length;
  }
  return {s.size(), {}};
}

// The first 31 characters (not bytes) of the file's base name, as a sheet name can hold.
std::string sheetNameFor(const std::filesystem::path& path) {
  const std::string stem = cp932::fileNameText(path.stem().string());
  size_t pos = 0;
  for (int chars = 0; pos < stem.size() && chars < 31; ++chars) {
    ++pos;
    while (pos < stem.size() && (static_cast<unsigned char>(stem[pos]) & 0xC0) == 0x80) ++pos;
  }
  return stem.substr(0, pos);
}

class DelimitedTextBackend final : public FormatBackend {
 public:
  DelimitedTextBackend(std::filesystem::path path, char delimiter, bool bom)
      : path_(std::move(path)), delimiter_(delimiter), bodyOffset_(bom ? cp932::kUtf8Bom.size() : 0) {
    sheets_.push_back(SheetEntry{sheetNameFor(path_), SheetKind::Worksheet});
    if (bom) encoding_ = Encoding::Utf8WithBom;
  }

  const std::vector<SheetEntry>& sheets() const override { return sheets_; }
  std::size_t activeSheet() const override { return 0; }
  const std::vector<DefinedName>& definedNames() const override { return names_; }

  Result<std::vector<Value>> readCells(std::size_t sheet, std::span<const CellRef> cells) override {
    std::vector<Value> values;
    for (auto& result : readCellResults(sheet, cells)) {
      if (!result) return result.error();
      values.push_back(std::move(result).value());
    }
    return values;
  }

  // Reads the file as a stream up to the last cell asked for; each cell decodes on its own, so
  // one that cannot be decoded leaves the others their values.
  std::vector<Result<Value>> readCellResults(std::size_t, std::span<const CellRef> cells) override {
    std::vector<Result<Value>> values;
    values.reserve(cells.size());
    text::FieldStream stream(delimiter_, cells);
    FilePtr file = openForReading(path_);
    if (!file) {
      for (size_t i = 0; i < cells.size(); ++i) values.emplace_back(makeError(ErrorCode::Io, "cannot open the file"));
      return values;
    }
    if (bodyOffset_) std::fseek(file.get(), static_cast<long>(bodyOffset_), SEEK_SET);
    std::string piece(kReadPiece, '\0');
    while (!stream.done()) {
      if (stopRequested()) break;  // the caller sees the stop on its token and drops the result
      const size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
      if (n == 0) break;
      stream.feed(std::string_view(piece.data(), n));
    }
    const bool readError = std::ferror(file.get()) != 0;
    stream.finish();
    file.reset();
    for (size_t i = 0; i < cells.size(); ++i) {
      if (readError) {
        values.emplace_back(makeError(ErrorCode::Io, "read error"));
        continue;
      }
      if (stream.tooLong()) {
        values.emplace_back(cellTextTooLong());
        continue;
      }
      std::string raw = text::unquoteField(stream.raw(i));
      if (raw.empty()) {
        values.emplace_back(Value::empty());
        continue;
      }
      auto decoded = decode(raw);
      if (!decoded) values.emplace_back(decoded.error());
      else values.emplace_back(Value::text(std::move(decoded).value()));
    }
    return values;
  }

  // The file as one stream; the first field that cannot be decoded fails the visit, as a
  // workbook that cannot be read.
  Result<void> visitCells(std::size_t, const CellVisitor& visit) override {
    FilePtr file = openForReading(path_);
    if (!file) return makeError(ErrorCode::Io, "cannot open the file");
    if (bodyOffset_) std::fseek(file.get(), static_cast<long>(bodyOffset_), SEEK_SET);
    std::optional<Error> failure;
    bool ended = false;
    SheetCell cell;
    text::FieldStream stream(delimiter_, [&](CellRef at, std::string_view raw) {
      if (failure || ended) return;
      auto decoded = decode(text::unquoteField(raw));
      if (!decoded) {
        failure = makeError(decoded.error().code, formatCell(at) + ": " + decoded.error().reason);
        return;
      }
      if (decoded->empty()) return;
      cell.cell = at;
      cell.value = Value::text(std::move(decoded).value());
      ended = !visit(cell);
    });
    std::string piece(kReadPiece, '\0');
    while (!failure && !ended) {
      if (stopRequested()) return stoppedError();
      const size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
      if (n == 0) break;
      stream.feed(std::string_view(piece.data(), n));
    }
    if (std::ferror(file.get())) return makeError(ErrorCode::Io, "read error");
    if (!failure && !ended) stream.finish();
    if (failure) return *failure;
    return {};
  }

  Result<void> checkEdit(const CellEdit& edit) override {
    if (!utf8::isValid(edit.text)) return makeError(ErrorCode::Refused, "the text is not valid UTF-8");
    if (utf8::utf16Length(edit.text) > kMaxCellCharacters)
      return makeError(ErrorCode::Refused, "the text is longer than 32,767 characters");
    auto encoding = fileEncoding();
    if (!encoding) return encoding.error();
    // A file of ASCII alone can still become UTF-8 (save decides).
    if (!asciiOnly_ && !encode(edit.text, *encoding))
      return makeError(ErrorCode::Refused, "the text holds characters that CP932 cannot represent");
    return {};
  }

  Result<void> save(std::span<const CellEdit> edits) override {
    for (const auto& edit : edits)
      if (auto ok = checkEdit(edit); !ok) return ok;
    // A write-back needs the whole file: its size decides before anything is read.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    if (ec) return makeError(ErrorCode::Io, "cannot read the file's size: " + ec.message());
    if (size > kMaxTextFileBytes)
      return makeError(ErrorCode::TooLarge, "the file is larger than 1 GiB, too large to be written back");
    auto bytes = readFileBytes(path_, kMaxTextFileBytes);
    if (!bytes) return bytes.error();
    auto rewritten = rewriteReadingBack(*bytes, edits);
    if (!rewritten) return rewritten.error();
    std::string updated = std::move(rewritten).value();
    return replaceFile(
        path_, [&](const std::filesystem::path& temp) -> Result<void> { return writeIntoTemporary(temp, updated); });
  }

 private:
  // The rewritten file, in an encoding that the file will be read in again: the texts written
  // must not turn it into a file of the other encoding (CP932 "ﾃｽ" is also valid UTF-8). A file
  // of ASCII alone takes CP932 where that reads back, else UTF-8; any other file keeps its own.
  Result<std::string> rewriteReadingBack(const std::string& bytes, std::span<const CellEdit> edits) {
    const Encoding own = fileEncoding().value();
    std::vector<Encoding> candidates{own};
    if (asciiOnly_) candidates = {Encoding::Cp932, Encoding::Utf8};
    for (const Encoding encoding : candidates) {
      if (!std::all_of(edits.begin(), edits.end(),
                       [&](const CellEdit& e) { return encode(e.text, encoding).has_value(); }))
        continue;
      auto rewritten = rewrite(bytes, edits, encoding);
      if (!rewritten) return rewritten.error();
      if (encoding == Encoding::Utf8WithBom || encodingOf(*rewritten) == encoding) return rewritten;
    }
    return makeError(ErrorCode::Refused, own == Encoding::Cp932 && !asciiOnly_
                                             ? "the text would make the file read as UTF-8, changing its other texts"
                                             : "the text would make the file read as CP932, changing its other texts");
  }

  // The encoding the rule below gives for a whole text in memory (no BOM).
  static Encoding encodingOf(std::string_view bytes) {
    const size_t high = static_cast<size_t>(
        std::find_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
        bytes.begin());
    if (high == bytes.size()) return Encoding::Cp932;
    const std::string_view sample = bytes.substr(high, kEncodingSample);
    const bool cut = bytes.size() - high > kEncodingSample;
    return cp932::detectEncoding(sample, cut) == cp932::TextEncoding::Utf8 ? Encoding::Utf8 : Encoding::Cp932;
  }

  // The file's encoding: UTF-8 after a BOM; otherwise cp932::detectEncoding on the text from the
  // first byte above 0x7F (a file of ASCII alone is CP932). Found once per open.
  Result<Encoding> fileEncoding() {
    if (encoding_) return *encoding_;
    FilePtr file = openForReading(path_);
    if (!file) return makeError(ErrorCode::Io, "cannot open the file");
    std::string sample;
    std::string piece(kReadPiece, '\0');
    while (sample.size() < kEncodingSample) {
      const size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
      if (n == 0) break;
      std::string_view read(piece.data(), n);
      if (sample.empty()) {
        const size_t high =
            std::find_if(read.begin(), read.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
            read.begin();
        if (high == read.size()) continue;
        read.remove_prefix(high);
      }
      sample.append(read.substr(0, kEncodingSample - sample.size()));
    }
    if (std::ferror(file.get())) return makeError(ErrorCode::Io, "read error");
    const bool cut = sample.size() == kEncodingSample && std::fgetc(file.get()) != EOF;
    asciiOnly_ = sample.empty();
    encoding_ = cp932::detectEncoding(sample, cut) == cp932::TextEncoding::Utf8 ? Encoding::Utf8 : Encoding::Cp932;
    return *encoding_;
  }

  Result<std::string> decode(std::string_view raw) {
    if (isAscii(raw)) return std::string(raw);
    auto encoding = fileEncoding();
    if (!encoding) return encoding.error();
    if (*encoding == Encoding::Cp932) {
      if (auto text = cp932::toUtf8(raw)) return std::move(*text);
      const auto [at, bytes] = firstBadCp932(raw);
      return makeError(ErrorCode::Damaged, "the text is not CP932: bytes " + hexBytes(bytes) + " at byte " +
                                               std::to_string(at + 1) +
                                               " of the cell (the file is read as CP932, its text not being UTF-8)");
    }
    if (utf8::isValid(raw)) return std::string(raw);
    const auto [at, bytes] = firstBadUtf8(raw);
    return makeError(
        ErrorCode::Damaged,
        "the text is not UTF-8: byte " + hexBytes(bytes) + " at byte " + std::to_string(at + 1) +
            (*encoding == Encoding::Utf8WithBom ? " of the cell (the file starts with a UTF-8 byte order mark)"
                                                : " of the cell (the file is read as UTF-8, its text being UTF-8 where "
                                                  "it begins to be other than ASCII)"));
  }

  static std::optional<std::string> encode(std::string_view utf8, Encoding encoding) {
    if (encoding != Encoding::Cp932) return std::string(utf8);
    return cp932::fromUtf8(utf8);
  }

  // The file with every edited field's bytes replaced, missing fields and rows appended; all
  // other bytes as they were.
  Result<std::string> rewrite(const std::string& bytes, std::span<const CellEdit> edits, Encoding encoding) const {
    const std::string_view body = std::string_view(bytes).substr(std::min(bodyOffset_, bytes.size()));
    const auto parsed = text::parseDelimited(body, delimiter_);
    // Where a quote never closes, the file's end belongs to that quote: nothing can be placed
    // after it without changing how the rest reads.
    if (parsed.unclosedQuote) return makeError(ErrorCode::Damaged, "the file ends inside a quoted field");
    // Edits by row, then column.
    std::map<std::uint32_t, std::map<std::uint32_t, std::string>> byRow;
    for (const auto& edit : edits) byRow[edit.cell.row][edit.cell.column] = *encode(edit.text, encoding);

    std::string out(bytes.substr(0, std::min(bodyOffset_, bytes.size())));
    size_t copied = 0;  // offset in body up to which bytes have been copied
    auto appendRowFields = [&](std::string& line, size_t existingFields,
                               const std::map<std::uint32_t, std::string>& cells) {
      // Fields past the row's end: delimiters up to each new one.
      size_t count = existingFields;
      for (const auto& [column, text] : cells) {
        if (column < existingFields) continue;
        for (; count <= column; ++count)
          if (count > 0) line += delimiter_;
        line += text::quoteField(text, delimiter_);
      }
    };
    for (const auto& [rowIndex, cells] : byRow) {
      if (rowIndex >= parsed.rows.size()) break;
      const auto& row = parsed.rows[rowIndex];
      for (const auto& [column, text] : cells) {
        if (column >= row.fields.size()) continue;
        const auto& span = row.fields[column];
        out.append(body.substr(copied, span.begin - copied));
        out += text::quoteField(text, delimiter_);
        copied = span.end;
      }
      out.append(body.substr(copied, row.end - copied));
      copied = row.end;
      appendRowFields(out, row.fields.size(), cells);
    }
    out.append(body.substr(copied));

    // Rows past the end of the file.
    auto last = byRow.lower_bound(static_cast<std::uint32_t>(parsed.rows.size()));
    if (last != byRow.end()) {
      // After a last line that ends in a lone CR, an LF would join it into one CR LF.
      const std::string lineEnd = body.ends_with('\r') && parsed.lineEnd == "\n" ? std::string("\r\n") : parsed.lineEnd;
      if (!body.empty() && !parsed.endsWithLineEnd) out += lineEnd;
      std::uint32_t next = static_cast<std::uint32_t>(parsed.rows.size());
      for (auto it = last; it != byRow.end(); ++it) {
        for (; next < it->first; ++next) out += lineEnd;
        std::string line;
        appendRowFields(line, 0, it->second);
        out += line;
        out += lineEnd;
        ++next;
      }
    }
    return out;
  }

  std::filesystem::path path_;
  char delimiter_;
  size_t bodyOffset_ = 0;
  std::optional<Encoding> encoding_;
  bool asciiOnly_ = false;  // no byte above 0x7F (known once encoding_ is)
  std::vector<SheetEntry> sheets_;
  std::vector<DefinedName> names_;
};

}  // namespace

Result<std::unique_ptr<FormatBackend>> openDelimitedText(const std::filesystem::path& path, char delimiter,
                                                         std::string_view head) {
  const bool bom = head.starts_with(cp932::kUtf8Bom);
  return std::unique_ptr<FormatBackend>(new DelimitedTextBackend(path, delimiter, bom));
}

}  // namespace tablinor::spreadsheet
