#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "common/settings_folder.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(SettingsFolder, HomeOverrideThenProgramFolderThenXdgConfig) {
  TempDir dir;
  std::filesystem::create_directories(dir / "app");
  test::writeFile(dir / "app" / "config.ini", "\r\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").c_str());
  {
    ScopedEnv home("TABLINOR_HOME", (dir / "home").c_str());
    EXPECT_EQ(settingsFolder(dir / "app" / "tablinor"), dir / "home");
  }
  ScopedEnv noHome("TABLINOR_HOME", nullptr);
  // Portable use: the program's own folder while it holds the settings and can be written.
  EXPECT_EQ(settingsFolder(dir / "app" / "tablinor"), dir / "app");
  // Otherwise the user's configuration folder, created on first use.
  EXPECT_EQ(settingsFolder(dir / "gone" / "tablinor"), dir / "xdg" / "tablinor");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "xdg" / "tablinor"));
  {
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv userHome("HOME", (dir / "user").c_str());
    EXPECT_EQ(settingsFolder(dir / "gone" / "tablinor"), dir / "user" / ".config" / "tablinor");
  }
}

// A writable program folder is used only when it already holds one of the settings files: an
// installed program (in /usr/bin, writable for root) keeps its settings in the user's folder.
TEST(SettingsFolder, ProgramFolderOnlyWhenItAlreadyHoldsTheSettings) {
  const struct {
    const char* file;
    bool portable;
  } cases[] = {
      {nullptr, false},      {"config.ini", true}, {"path.ini", true},
      {"default.ini", true}, {"config", false},  // the job folder alone is not a portable set-up
      {"other.ini", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    if (c.file && std::string(c.file) == "config") std::filesystem::create_directories(dir / "bin" / "config");
    else if (c.file) test::writeFile(dir / "bin" / c.file, "\r\n");
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    ScopedEnv noHome("TABLINOR_HOME", nullptr);
    EXPECT_EQ(settingsFolder(dir / "bin" / "tablinor"), c.portable ? dir / "bin" : dir / "xdg" / "tablinor")
        << (c.file ? c.file : "(nothing)");
  }
}
