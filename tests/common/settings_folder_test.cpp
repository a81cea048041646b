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
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").c_str());
  {
    ScopedEnv home("TABLINOR_HOME", (dir / "home").c_str());
    EXPECT_EQ(settingsFolder(dir / "app" / "tablinor"), dir / "home");
  }
  ScopedEnv noHome("TABLINOR_HOME", nullptr);
  // Portable use: the program's own folder while it can be written.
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
