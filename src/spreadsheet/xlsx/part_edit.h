// Editing small parts (relationships, content types, the workbook part) by splicing their bytes,
// so that the rest of each part stays byte-identical.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "spreadsheet/package/xml_parser.h"

namespace tablinor::spreadsheet::xlsx {

// `xml` without every element (with its content) for which `remove` says true.
Result<std::string> withoutElements(std::string_view xml, const std::string& partName,
                                    const std::function<bool(const package::XmlName&, const char**)>& remove);

// The workbook part `xml` with its calcPr marked fullCalcOnLoad="1", so that spreadsheet
// programs recalculate every formula when they open the file: the attribute set on an existing
// calcPr (every other byte kept), or a calcPr added where the schema's order puts it.
Result<std::string> withFullCalcOnLoad(std::string_view xml, const std::string& partName);

}  // namespace tablinor::spreadsheet::xlsx
