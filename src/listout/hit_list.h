// The hits of a find as a table of texts, written the one way that the command-line tool and
// the window share: csv (UTF-8 without a BOM, RFC 4180: a field quoted when it holds a comma, a
// quote, CR or LF, its quotes doubled; every line ended by CR LF), or an xlsx workbook of text
// cells (list_workbook.h). The texts go in as given: each front end chooses its columns.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace tablinor::listout {

// One csv line of the hit list with its CR LF.
std::string hitCsvLine(const std::vector<std::string>& fields);

enum class HitListFormat { Csv, Xlsx };

// The header and the rows, in the order given, as the whole file at `path`, through a temporary
// file and a rename: on a failure nothing new is left there and a file saved before stays as it
// was.
Result<void> writeHitList(const std::filesystem::path& path, HitListFormat format,
                          const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

}  // namespace tablinor::listout
