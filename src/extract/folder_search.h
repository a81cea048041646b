// The work of a run: the walk of a folder tree (FolderSearch) and the handling of each file
// (FileDataGet), against the ScanHost the caller implements. Paths use "/" between folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "extract/run_pipeline.h"
#include "extract/scan_host.h"
#include "spreadsheet/workbook.h"

namespace tablinor::extract {

inline constexpr std::string_view kListingFailureMessage = "ファイルリスト作成中にエラーが発生しました。";
inline constexpr std::string_view kCancelledStatus = "処理を中断しました。";

// Walks `folder` (with or without a trailing "/"): sets runFlag to 1; with include subfolders on,
// walks every subfolder first, depth first, in folder order; then hands every file of the folder
// to FileDataGet, letting pending events run before each and stopping at the first file that
// finds cancelFlag at 1 (status "処理を中断しました。"). Hidden entries are never listed. A
// symbolic link to a folder is not followed when it leads back into a folder being scanned. A
// listing failure shows the message and runs the finish command; the walks above then go on as
// after a cancel. `xlApp` null: there is no spreadsheet application, no workbook can be opened.
void FolderSearch(ScanHost& host, spreadsheet::Application* xlApp, const std::string& folder);

// Handles one file through `pipeline` on this thread: skipped, listed as a plain file, or read as
// a workbook (one row per selected sheet), then delivered (RunPipeline::deliver).
void FileDataGet(RunPipeline& pipeline, spreadsheet::Application* xlApp, const std::string& path);

// The walk of FolderSearch alone, handing each file path to `handOver` instead of FileDataGet
// (the window reads on its worker thread, the command-line tool on a pool of them). With `stopListingAfterCancel` the
// walk does not list the rest of the tree once cancelled; FolderSearch lists it, as the windows expect. `listingFailed`
// (may be empty) hears which folder failed and why, before the message. The path handed over is
// valid during the call only.
struct WalkOptions {
  bool stopListingAfterCancel = false;
  std::function<void(const std::string& folder, const std::string& reason)> listingFailed;
};
void walkFolder(ScanHost& host, const std::string& folder, const std::function<void(const std::string& path)>& handOver,
                const WalkOptions& options = {});

}  // namespace tablinor::extract
