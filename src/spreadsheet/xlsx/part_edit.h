// Removing elements from a small part (relationships, content types) by splicing its bytes, so
// that the rest of the part stays byte-identical.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "spreadsheet/xlsx/xml_parser.h"

namespace tablinor::spreadsheet::xlsx {

// `xml` without every element (with its content) for which `remove` says true.
Result<std::string> withoutElements(std::string_view xml, const std::string& partName,
                                    const std::function<bool(const XmlName&, const char**)>& remove);

}  // namespace tablinor::spreadsheet::xlsx
