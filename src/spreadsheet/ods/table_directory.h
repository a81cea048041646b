// Where the tables (sheets) of an OpenDocument spreadsheet's content.xml start, and their names
// in document order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "spreadsheet/ods/content_part.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::ods {

// Where the tables of content.xml start. Only tags are looked at — the root's start tag for the
// namespace prefixes, the path office:body / office:spreadsheet, the tables' own start and end
// tags (nested tables counted; comments, CDATA and processing instructions skipped) — so a sheet
// list costs the inflation of the part and little more, and no styles are parsed. A read checks
// that its table starts with the name found here.
struct TableDirectory {
  // The XML declaration and the start tags of the tables' ancestors: what a parse of a table
  // needs before it (the namespaces), without the styles and fonts.
  std::string prolog;
  std::vector<std::string> names;      // as stored, in document order
  std::vector<std::uint64_t> offsets;  // of each table's start tag in content.xml
  // The table:named-expressions element that follows the tables, as written; empty if none.
  std::string namedExpressions;
};

Result<TableDirectory> readTableDirectory(const package::ZipArchive& zip, const ContentPart& content);

}  // namespace tablinor::spreadsheet::ods
