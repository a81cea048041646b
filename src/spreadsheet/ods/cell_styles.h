// Which cell styles of an OpenDocument spreadsheet show numbers as booleans: a cell style
// (style:style of the family table-cell, in content.xml's automatic styles or in styles.xml,
// with its parents) whose data style is a number:boolean-style. Spreadsheet programs show a
// float under such a style as TRUE or FALSE, and so it reads as a boolean.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"
#include "spreadsheet/ods/content_part.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::ods {

class BooleanStyles {
 public:
  // Reads the styles of content.xml (up to office:body) and of styles.xml, when there is one.
  static Result<BooleanStyles> read(const package::ZipArchive& zip, const ContentPart& content);

  // Whether numbers of cells in style `cellStyle` are shown as booleans.
  bool showsBoolean(std::string_view cellStyle) const;

 private:
  struct CellStyle {
    std::string parent;
    std::string dataStyle;
  };
  friend class StyleScanner;
  // Cell styles by name; automatic styles of content.xml before those of styles.xml.
  std::map<std::string, CellStyle, std::less<>> cellStyles_;
  std::set<std::string, std::less<>> booleanDataStyles_;
};

}  // namespace tablinor::spreadsheet::ods
