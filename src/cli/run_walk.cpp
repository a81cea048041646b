#include "cli/run_walk.h"

#include <sched.h>

#include <filesystem>
#include <system_error>

#include "extract/row_text.h"

namespace tablinor::cli {

bool isOutputFile(const std::string& path, const std::optional<std::string>& outputFile) {
  namespace fs = std::filesystem;
  if (!outputFile || extract::fileNameOf(path) != fs::path(*outputFile).filename().string()) return false;
  std::error_code ec;
  return fs::equivalent(path, *outputFile, ec);
}

extract::WalkOptions stoppableWalk(std::string& detail) {
  extract::WalkOptions walk;
  walk.stopListingAfterCancel = true;
  walk.listingFailed = [&detail](const std::string& folder, const std::string& reason) {
    detail = "(" + folder + ": " + reason + ")";
  };
  return walk;
}

void useOwnDescriptorTable() { ::unshare(CLONE_FILES); }

}  // namespace tablinor::cli
