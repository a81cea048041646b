// The writes a preview held back, written later as a run of their own: the same lock, read-back,
// journal and compare-and-swap replace as a write-back during a run.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "extract/pending_write.h"
#include "spreadsheet/workbook.h"

namespace tablinor::extract {

struct ApplyReport {
  std::vector<std::string> written;                    // workbooks replaced
  std::vector<std::pair<std::string, Error>> refused;  // path, why nothing was written
  std::string runId;                                   // the journal of this run, if any
};

// Writes `writes` now, as one journaled run over `folder` with job text `job`: grouped by
// workbook, each workbook locked, checked, written, verified and replaced as in a run. A
// workbook any of whose cells no longer reads as its `before` is refused whole and left as it is.
ApplyReport applyPendingWrites(spreadsheet::Application& app, std::span<const PendingWrite> writes,
                               const std::filesystem::path& settingsFolder, const std::string& folder,
                               const std::string& job);

}  // namespace tablinor::extract
