#include "cli/list_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/cp932.h"
#include "common/utf8.h"
#include "listout/list_workbook.h"
#include "listout/saved_list.h"

namespace tablinor::cli {
namespace {

// The list's stream with its name, for messages that carry the operating system's reason.
struct Sink {
  std::FILE* out;
  std::string name;
  bool readerGone = false;

  Result<void> writeAll(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return failed(errno);
    return {};
  }

  Result<void> flush() {
    if (std::fflush(out) != 0) return failed(errno);
    return {};
  }

  Error failed(int err) {
    if (err == EPIPE) readerGone = true;
    return makeError(ErrorCode::Io, "cannot write the list to " + name + ": " + std::strerror(err));
  }
};

// A field quoted when it holds a comma, a double quote or a line end, its quotes doubled.
std::string rawCsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The saved-list format. CP932 is decided for the whole list at its end (one character CP932
// lacks makes the whole file UTF-8 with a BOM, or refuses it when CP932 was asked for), so it is
// held back until then; UTF-8 streams.
class CsvOutput : public ListOutput {
 public:
  CsvOutput(Sink sink, const Options& options, const std::vector<std::string>& headers)
      : sink_(std::move(sink)),
        encoding_(effectiveEncoding(options)),
        strictCp932_(options.encoding == listout::Encoding::Cp932),
        details_(options.details),
        cellCount_(headers.size() - 5) {
    pending_ = listout::savedListHeader(headers, details_);
  }

  Result<void> row(const extract::ResultRow& row, std::int64_t, const std::vector<extract::PendingWrite>*) override {
    listout::appendSavedListRow(pending_, row, cellCount_, details_);
    if (encoding_ == listout::Encoding::Cp932) return {};
    auto written = track(sink_.writeAll(pending_));
    pending_.clear();
    return written;
  }

  Result<void> finish() override {
    if (encoding_ == listout::Encoding::Cp932 && !cp932::fromUtf8(pending_)) {
      const std::string lacking = firstCharacterCp932Lacks(pending_);
      if (strictCp932_)
        return track(makeError(ErrorCode::Refused, "the list cannot be written in CP932, which has no code for " +
                                                       lacking + "; nothing was written (--encoding utf-8 writes it)"));
      notice_ = "the list is written as UTF-8 with a byte-order mark: CP932 has no code for " + lacking;
    }
    auto written = track(sink_.writeAll(listout::encodedSavedList(pending_, encoding_)));
    pending_.clear();
    if (!written) return written;
    return track(sink_.flush());
  }

  std::string notice() const override { return notice_; }
  bool readerGone() const override { return sink_.readerGone; }

 private:
  Sink sink_;
  listout::Encoding encoding_;
  bool strictCp932_;
  bool details_;
  std::size_t cellCount_;
  std::string pending_;
  std::string notice_;
};

class JsonLinesOutput : public ListOutput {
 public:
  JsonLinesOutput(Sink sink, std::size_t cellCount) : sink_(std::move(sink)), cellCount_(cellCount) {}

  Result<void> row(const extract::ResultRow& row, std::int64_t count,
                   const std::vector<extract::PendingWrite>* writes) override {
    return track(sink_.writeAll(jsonLine(row, count, cellCount_, writes) + "\n"));
  }

  Result<void> finish() override { return track(sink_.flush()); }
  bool readerGone() const override { return sink_.readerGone; }

 private:
  Sink sink_;
  std::size_t cellCount_;
};

// RFC 4180 for other programs (csvkit, a spreadsheet's import): every column, the values exactly
// as read; UTF-8 without a BOM, streamed.
class RawCsvOutput : public ListOutput {
 public:
  RawCsvOutput(Sink sink, const std::vector<std::string>& headers)
      : sink_(std::move(sink)), cellCount_(headers.size() - 5) {
    pending_ = "No,path";
    for (const std::string& header : headers)
      if (header != "No") pending_ += "," + rawCsvField(header);
    pending_ += "\r\n";
  }

  Result<void> row(const extract::ResultRow& row, std::int64_t count,
                   const std::vector<extract::PendingWrite>*) override {
    pending_ += rawCsvLine(row, count, cellCount_);
    auto written = track(sink_.writeAll(pending_));
    pending_.clear();
    return written;
  }

  Result<void> finish() override {
    auto written = track(sink_.writeAll(pending_));
    pending_.clear();
    if (!written) return written;
    return track(sink_.flush());
  }
  bool readerGone() const override { return sink_.readerGone; }

 private:
  Sink sink_;
  std::size_t cellCount_;
  std::string pending_;
};

// The list as an xlsx workbook: the rows stream into the workbook, whose bytes go out at the end.
class XlsxOutput : public ListOutput {
 public:
  XlsxOutput(Sink sink, std::unique_ptr<listout::TextWorkbook> book, std::size_t cellCount, bool details)
      : sink_(std::move(sink)), book_(std::move(book)), cellCount_(cellCount), details_(details) {}

  Result<void> row(const extract::ResultRow& row, std::int64_t, const std::vector<extract::PendingWrite>*) override {
    return track(
        book_->addRow(listout::listWorkbookColumns(listout::listRowOf(row, cellCount_), cellCount_, details_)));
  }

  Result<void> finish() override {
    auto bytes = book_->finish();
    if (!bytes)
      return track(
          makeError(bytes.error().code, "cannot write the list to " + sink_.name + ": " + bytes.error().reason));
    auto written = track(sink_.writeAll(*bytes));
    if (!written) return written;
    return track(sink_.flush());
  }
  bool readerGone() const override { return sink_.readerGone; }

 private:
  Sink sink_;
  std::unique_ptr<listout::TextWorkbook> book_;
  std::size_t cellCount_;
  bool details_;
};

// A JSON string: every character as it is but the ones JSON escapes; a byte that is not part of
// well-formed UTF-8 (a file name on Linux may hold any bytes) becomes \udcXX.
void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const auto decoded = utf8::decodeAt(s, i);
    const size_t length = decoded ? decoded->length : 0;
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
      out += escaped;
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(s.substr(i, length));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  out += '"';
}

}  // namespace

std::string rawCsvLine(const extract::ResultRow& row, std::int64_t count, std::size_t cellCount) {
  std::string line = std::to_string(count);
  for (const std::string& field : {escapedName(row.path), row.fileName, row.extension, row.modified, row.sheet})
    line += "," + rawCsvField(field);
  for (std::size_t k = 0; k < cellCount; ++k) line += "," + rawCsvField(k < row.values.size() ? row.values[k] : "");
  line += "\r\n";
  return line;
}

std::string escapedName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto decoded = utf8::decodeAt(text, i);
    const size_t length = decoded ? decoded->length : 0;
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", static_cast<unsigned char>(text[i]));
      out += escaped;
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

std::string jsonLine(const extract::ResultRow& row, std::int64_t count, std::size_t cellCount,
                     const std::vector<extract::PendingWrite>* writes) {
  std::string line = "{\"no\":" + std::to_string(count);
  const auto field = [&](const char* name, std::string_view value) {
    line += ",\"";
    line += name;
    line += "\":";
    appendJsonString(line, value);
  };
  field("path", row.path);
  field("file", row.fileName);
  field("ext", row.extension);
  field("modified", row.modified);
  field("sheet", row.sheet);
  line += ",\"values\":[";
  for (std::size_t k = 0; k < cellCount; ++k) {
    if (k) line += ',';
    appendJsonString(line, k < row.values.size() ? row.values[k] : std::string());
  }
  line += ']';
  if (writes) {
    line += ",\"writes\":[";
    for (std::size_t i = 0; i < writes->size(); ++i) {
      const extract::PendingWrite& write = (*writes)[i];
      line += i ? ",{\"sheet\":" : "{\"sheet\":";
      appendJsonString(line, write.sheet);
      line += ",\"cell\":";
      appendJsonString(line, write.cell);
      line += ",\"before\":";
      appendJsonString(line, write.before);
      line += ",\"after\":";
      appendJsonString(line, write.after);
      line += '}';
    }
    line += ']';
  }
  if (!row.error.empty()) field("error", row.error);
  line += '}';
  return line;
}

listout::Encoding effectiveEncoding(const Options& options) {
  if (options.encoding) return *options.encoding;
  return options.outputFile ? listout::Encoding::Cp932 : listout::Encoding::Utf8;
}

Result<std::unique_ptr<ListOutput>> makeListOutput(std::FILE* out, const std::string& outName, const Options& options,
                                                   std::vector<std::string> headers) {
  Sink sink{out, outName};
  if (options.format == OutputFormat::Xlsx) {
    const std::size_t cellCount = headers.size() - 5;
    auto book = listout::TextWorkbook::create(listout::listWorkbookColumns(headers, cellCount, options.details));
    if (!book) return book.error();
    return std::unique_ptr<ListOutput>(
        std::make_unique<XlsxOutput>(std::move(sink), std::move(*book), cellCount, options.details));
  }
  std::unique_ptr<ListOutput> output;
  if (options.format == OutputFormat::Jsonl)
    output = std::make_unique<JsonLinesOutput>(std::move(sink), headers.size() - 5);
  else if (options.format == OutputFormat::CsvRaw) output = std::make_unique<RawCsvOutput>(std::move(sink), headers);
  else output = std::make_unique<CsvOutput>(std::move(sink), options, headers);
  return output;
}

std::string firstCharacterCp932Lacks(std::string_view utf8Text) {
  // Whole lines first: iconv is then asked about single characters of one line only.
  size_t start = 0;
  while (start < utf8Text.size()) {
    size_t end = utf8Text.find('\n', start);
    end = end == std::string_view::npos ? utf8Text.size() : end + 1;
    const std::string_view line = utf8Text.substr(start, end - start);
    if (!cp932::fromUtf8(line)) {
      for (size_t i = 0; i < line.size();) {
        const auto decoded = utf8::decodeAt(line, i);
        const size_t length = decoded ? decoded->length : 1;
        const std::string_view character = line.substr(i, length);
        if (!cp932::fromUtf8(character)) {
          const char32_t code = decoded ? decoded->character : static_cast<unsigned char>(character[0]);
          char hex[16];
          std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
          return "\"" + std::string(character) + "\" (" + hex + ")";
        }
        i += length;
      }
    }
    start = end;
  }
  return {};
}

}  // namespace tablinor::cli
