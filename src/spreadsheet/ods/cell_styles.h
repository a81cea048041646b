// Which cell styles of an OpenDocument spreadsheet show numbers as booleans: a cell style
// (style:style of the family table-cell, in content.xml's automatic styles or in styles.xml,
// with its parents) whose data style is a number:boolean-style. Spreadsheet programs show a
// float under such a style as TRUE or FALSE, and so it reads as a boolean.
//
// Of a cell style given twice, the first counts: content.xml's automatic styles before
// styles.xml, each in document order; a data style is boolean when either part has a
// boolean-style of its name (LibreOffice's reading of both). The parts are read only as far as
// decides the styles asked (to their end for a data style that is not boolean), and most of the
// way only their tags are looked at (where the namespaces are all bound at the root); anything
// else is read by the XML parser.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/ods/content_part.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::ods {

class BooleanStyles {
 public:
  // The styles of this package's parts; `zip` and `content` outlive it.
  BooleanStyles(const package::ZipArchive& zip, const ContentPart& content) : zip_(zip), content_(content) {}

  // Reads the parts as far as decides each of `cellStyles` (one pass for them all).
  Result<void> learn(std::span<const std::string> cellStyles);
  // Reads the parts whole: every later question is answered without reading.
  Result<void> learnAll();

  // Whether numbers of cells in style `cellStyle` are shown as booleans; reads the parts
  // further when what was read so far does not decide it.
  Result<bool> showsBoolean(std::string_view cellStyle);

  struct CellStyle {
    std::string parent;
    std::string dataStyle;
  };
  // What the parts read so far say, the first of each name kept.
  struct Tables {
    std::map<std::string, CellStyle, std::less<>> cellStyles;
    std::set<std::string, std::less<>> booleanDataStyles;  // the names of the boolean-styles
  };

 private:
  // Reads the parts from their start until `wanted` are decided (all of them for none).
  Result<void> read(std::span<const std::string> wanted);
  std::optional<bool> decided(std::string_view cellStyle) const;

  const package::ZipArchive& zip_;
  const ContentPart& content_;
  Tables tables_;
  bool complete_ = false;                  // both parts read to their end
  std::optional<std::string> stylesPart_;  // styles.xml, once read ("" when there is none)
};

}  // namespace tablinor::spreadsheet::ods
