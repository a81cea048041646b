// The package of an OpenDocument spreadsheet: the stored `mimetype` entry that names the format,
// the manifest (which parts exist, which are encrypted), the sheets of content.xml and the
// active sheet of settings.xml.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/ods/content_part.h"
#include "spreadsheet/ods/content_reader.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::ods {

// The media type of an OpenDocument package: the content of its entry "mimetype" wherever it
// stands in the zip (the format asks writers to put it first and stored; SheetJS puts it third),
// else that of the root entry ("/") of META-INF/manifest.xml. nullopt when neither names an
// OpenDocument type: the zip is no OpenDocument package.
std::optional<std::string> packageMediaType(const package::ZipArchive& zip);

// Whether the first bytes of a text file are a flat (single XML file) OpenDocument spreadsheet.
bool isFlatSpreadsheet(std::string_view head);

struct OdsPackage {
  ContentPart content;
  TableDirectory tables;
  std::size_t activeTable = 0;  // index into tables.names
  // The named ranges of the spreadsheet (not those local to a sheet), as "'Sheet'!$B$3".
  std::vector<DefinedName> definedNames;
};

// Reads the package structure; Encrypted for a password-protected package, Damaged when
// content.xml is missing or unreadable.
Result<OdsPackage> readOdsPackage(const package::ZipArchive& zip);

}  // namespace tablinor::spreadsheet::ods
