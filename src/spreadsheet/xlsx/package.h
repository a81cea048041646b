// The package structure of an xlsx/xlsm file, found by following relationships (never by part
// names): _rels/.rels -> the workbook -> its sheets, shared strings, styles and calcChain
// (ECMA-376 Part 2, Open Packaging Conventions: 9.3 Relationships; Part 1, 18.2 Workbook).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::xlsx {

// The SpreadsheetML main namespace, transitional or strict (or none, as some generators write).
bool isMainNamespace(std::string_view ns);
// The namespace of r:id and the other relationship attributes, transitional or strict.
bool isRelationshipNamespace(std::string_view ns);

struct Relationship {
  std::string id;
  std::string type;    // the last path segment of the type URI ("worksheet", "calcChain", ...)
  std::string target;  // the part name it resolves to, without leading "/"; empty if external
};

// The relationships part that belongs to `partName` ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
std::string relationshipsPartOf(std::string_view partName);

// Resolves a relationship target against the part that holds it: relative ("worksheets/a.xml",
// "../x.xml") or absolute ("/xl/a.xml"), percent-escapes decoded. Empty when it leaves the package.
std::string resolveTarget(std::string_view sourcePart, std::string_view target);

// The relationships of `sourcePart`; none when its relationships part does not exist.
Result<std::vector<Relationship>> readRelationships(const package::ZipArchive& zip, std::string_view sourcePart);

struct SheetPart {
  SheetEntry entry;
  std::string part;  // empty when the relationship is missing
  std::string relationshipId;
};

struct WorkbookPackage {
  std::string workbookPart;
  std::vector<SheetPart> sheets;
  std::vector<DefinedName> definedNames;
  std::size_t activeSheet = 0;
  bool date1904 = false;
  std::string sharedStringsPart;  // empty when none
  std::string stylesPart;
  std::string calcChainPart;
};

// Reads the package structure. Fails "not a spreadsheet" for a zip without a workbook.
Result<WorkbookPackage> readPackage(const package::ZipArchive& zip);

}  // namespace tablinor::spreadsheet::xlsx
