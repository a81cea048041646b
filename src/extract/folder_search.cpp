#include "extract/folder_search.h"

#include <vector>

#include "common/folder_listing.h"

namespace tablinor::extract {
namespace {

// True when `path` is `folder` or lies inside it (both resolved, without trailing "/").
bool isWithin(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

class Walk {
 public:
  Walk(ScanHost& host, const std::function<void(const std::string&)>& handOver, const WalkOptions& options)
      : host_(host), handOver_(handOver), options_(options) {}

  // `real` is the folder's resolved path, the frame against which links are checked.
  void run(std::string folder, const std::string& real) {
    host_.runState().runFlag = 1;
    if (folder.empty() || folder.back() != '/') folder += '/';

    auto listing = listFolder(folder);
    if (!listing) {
      if (options_.listingFailed) options_.listingFailed(folder, listing.error().reason);
      host_.showListingFailure(std::string(kListingFailureMessage));
      host_.finish();
      return;
    }

    scanning_.push_back(real);
    struct Subfolder {
      std::string path;
      std::string real;
    };
    std::vector<Subfolder> subfolders;
    for (const FolderEntry& entry : *listing) {
      if (!host_.includeSubfolders() || !entry.isFolder) continue;
      Subfolder sub{folder + entry.name, real == "/" ? "/" + entry.name : real + "/" + entry.name};
      if (entry.isSymlink) {
        auto target = resolvedPath(sub.path);
        if (!target || leadsBack(target->string())) continue;
        sub.real = target->string();
      }
      subfolders.push_back(std::move(sub));
    }

    for (const Subfolder& sub : subfolders) {
      if (options_.stopListingAfterCancel && host_.runState().cancelFlag == 1) break;
      run(sub.path, sub.real);
    }
    scanning_.pop_back();

    for (const FolderEntry& entry : *listing) {
      if (entry.isFolder) continue;
      host_.processPendingEvents();
      if (host_.runState().cancelFlag == 1) {
        host_.setStatusText(std::string(kCancelledStatus));
        return;
      }
      // One buffer for every path handed over: the receiver copies what it keeps.
      path_.assign(folder).append(entry.name);
      handOver_(path_);
    }
  }

  void start(const std::string& folder) {
    auto real = resolvedPath(folder);
    run(folder, real ? real->string() : folder);
  }

 private:
  bool leadsBack(const std::string& target) const {
    for (const std::string& folder : scanning_)
      if (isWithin(target, folder)) return true;
    return false;
  }

  ScanHost& host_;
  const std::function<void(const std::string&)>& handOver_;
  const WalkOptions& options_;
  std::vector<std::string> scanning_;  // resolved paths of the folders whose walk is in progress
  std::string path_;                   // the file being handed over
};

}  // namespace

void walkFolder(ScanHost& host, const std::string& folder, const std::function<void(const std::string& path)>& handOver,
                const WalkOptions& options) {
  Walk(host, handOver, options).start(folder);
}

void FolderSearch(ScanHost& host, spreadsheet::Application* xlApp, const std::string& folder) {
  RunPipeline pipeline(host);
  walkFolder(host, folder, [&](const std::string& path) { FileDataGet(pipeline, xlApp, path); });
}

void FileDataGet(RunPipeline& pipeline, spreadsheet::Application* xlApp, const std::string& path) {
  if (std::optional<FileTask> task = pipeline.plan(path)) pipeline.deliver(RunPipeline::read(xlApp, *task));
}

}  // namespace tablinor::extract
