// Writing texts into the cells of a BIFF5/BIFF8 Workbook stream: the stream is split into its
// records, the target cells are replaced or inserted (the rest of every record byte for byte),
// and every absolute offset the format keeps (BOUNDSHEET, INDEX, EXTSST) and the edited sheets'
// DBCELLs are brought up to date.
#pragma once

#include <span>
#include <string>

#include "common/result.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/xls/biff_reader.h"

namespace tablinor::spreadsheet::xls {

// Whether `edit` can be written: the text fits the format (BIFF8: at most 32,767 characters;
// BIFF5: the workbook's code page holds it in at most 255 bytes) and the cell is neither the
// master of a shared formula that other cells use nor inside an array formula or data table.
Result<void> checkCellEdit(const BiffWorkbook& book, const CellEdit& edit);

// The Workbook stream with every edit applied, or the reason none can be. An empty text leaves
// a blank cell that keeps its format.
Result<std::string> patchWorkbook(const BiffWorkbook& book, std::span<const CellEdit> edits);

}  // namespace tablinor::spreadsheet::xls
