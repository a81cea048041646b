// Where tablinor-cli's list goes: the saved-list csv (CP932 with the UTF-8 fallback, strict
// CP932, or UTF-8), RFC 4180 csv of the values as read, or JSON lines, on standard output or into a file. Rows arrive
// numbered and in list order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/result.h"
#include "extract/pending_write.h"
#include "extract/scan_host.h"

namespace tablinor::cli {

class ListOutput {
 public:
  virtual ~ListOutput() = default;
  // A row numbered `count` (its `number` is the six-character text of it). `writes`: the cells
  // written (in a dry run: that would be) into the row's sheet; null when the job writes nothing.
  virtual Result<void> row(const extract::ResultRow& row, std::int64_t count,
                           const std::vector<extract::PendingWrite>* writes) = 0;
  // Writes what is still held back and flushes; the list is complete after it. Refused when
  // the list was asked for in CP932 and holds a character CP932 lacks (nothing is written).
  virtual Result<void> finish() = 0;
  // After finish(): what the user should know about how the list was written (the switch to
  // UTF-8 with a BOM), or empty.
  virtual std::string notice() const { return {}; }
  // A row() or finish() has failed: the list is not complete.
  bool failed() const { return failed_; }
  // The failure was the reader of a pipe going away (as "| head" does): no one is left to tell.
  virtual bool readerGone() const = 0;

 protected:
  Result<void> track(Result<void> result) {
    if (!result) failed_ = true;
    return result;
  }

 private:
  bool failed_ = false;
};

// The csv encoding of a run: the one asked for, else by where the list goes (UTF-8 on standard
// output, the saved-list format in a file).
listout::Encoding effectiveEncoding(const Options& options);

// `out` stays owned by the caller and open until after finish(); `outName` names it in messages.
// `headers` are the list's column headers: the five fixed ones, then one per cell specification.
Result<std::unique_ptr<ListOutput>> makeListOutput(std::FILE* out, const std::string& outName, const Options& options,
                                                   std::vector<std::string> headers);

// The first character of `utf8Text` that CP932 has no code for, as `"X" (U+XXXX)`; empty when
// CP932 can hold the whole text.
std::string firstCharacterCp932Lacks(std::string_view utf8Text);

// The JSON object of one row, without the line end; with a "writes" array of objects
// {"sheet","cell","before","after"} when `writes` is given. A byte that is not part of
// well-formed UTF-8 becomes the escape \udcXX (0xDC00 + its value, Python's surrogateescape),
// so that a file name of any bytes keeps them.
// One RFC 4180 record of the values as read, with its CR LF: the running number, the path (its
// bytes that are not UTF-8 as \udcXX), file name, extension, time, sheet and the cell values.
std::string rawCsvLine(const extract::ResultRow& row, std::int64_t count, std::size_t cellCount);

// `text` with every byte that is not part of well-formed UTF-8 written as \udcXX (0xDC00 + its
// value, Python's surrogateescape), so that a file name of any bytes can be shown and recovered.
std::string escapedName(std::string_view text);

std::string jsonLine(const extract::ResultRow& row, std::int64_t count, std::size_t cellCount,
                     const std::vector<extract::PendingWrite>* writes = nullptr);

// `text` as a JSON string, quotes included, by the rules of jsonLine.
std::string jsonString(std::string_view text);

}  // namespace tablinor::cli
