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

#if defined(__SANITIZE_THREAD__)
#define TABLINOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TABLINOR_THREAD_SANITIZER 1
#endif
#endif

void useOwnDescriptorTable() {
#if defined(TABLINOR_THREAD_SANITIZER)
  // ThreadSanitizer takes a descriptor number for one object of the process: the same number in
  // two tables would look to it like one descriptor shared by two threads.
#else
  ::unshare(CLONE_FILES);
#endif
}

}  // namespace tablinor::cli
