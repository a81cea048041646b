// Helpers shared by the core tests: where the written fixtures and the shared corpus are, and
// temporary folders that clean up after themselves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tablinor::test {

// The folder the fixture generators wrote (TABLINOR_FIXTURES), with `sub` appended.
std::filesystem::path fixture(std::string_view sub = {});

// ../shared/corpus beside the project, or nullopt where it does not exist (then the test says
// plainly that it did not run). Where the environment variable CI is set, a missing corpus also
// fails the calling test: CI must run the corpus tests, not skip them.
std::optional<std::filesystem::path> sharedCorpus();

// A fresh folder under the system's temp folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating parent folders.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);

// Runs a command through /bin/sh; returns its exit status and (if asked) standard output.
int runCommand(const std::string& command, std::string* output = nullptr);

}  // namespace tablinor::test
