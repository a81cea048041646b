#include "cli/list_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/cp932.h"
#include "common/utf8.h"
#include "listout/saved_list.h"

namespace tablinor::cli {
namespace {

// The list's stream with its name, for messages that carry the operating system's reason.
struct Sink {
  std::FILE* out;
  std::string name;

  Result<void> writeAll(std::string_view bytes) const {
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return failed(errno);
    return {};
  }

  Result<void> flush() const {
    if (std::fflush(out) != 0) return failed(errno);
    return {};
  }

  Error failed(int err) const {
    return makeError(ErrorCode::Io, "cannot write the list to " + name + ": " + std::strerror(err));
  }
};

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
    pending_ += listout::savedListRow(listout::listRowOf(row, cellCount_), cellCount_, details_);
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

 private:
  Sink sink_;
  std::size_t cellCount_;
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
  field("path", row.path.string());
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

std::unique_ptr<ListOutput> makeListOutput(std::FILE* out, const std::string& outName, const Options& options,
                                           std::vector<std::string> headers) {
  Sink sink{out, outName};
  if (options.format == OutputFormat::Jsonl)
    return std::make_unique<JsonLinesOutput>(std::move(sink), headers.size() - 5);
  return std::make_unique<CsvOutput>(std::move(sink), options, headers);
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
