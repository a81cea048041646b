// Where the settings files ("config.ini", "default.ini", "path.ini", the folder "config") live.
#pragma once

#include <filesystem>

namespace tablinor {

// TABLINOR_HOME when set; otherwise the folder of the running executable when it already holds
// "config.ini", "path.ini" or "default.ini" and is writable (portable use); otherwise
// $XDG_CONFIG_HOME/tablinor (default ~/.config/tablinor), created when missing. `executable` is the program's own path
// (argv[0] or /proc/self/exe).
std::filesystem::path settingsFolder(const std::filesystem::path& executable);

// The running program's own path, from /proc/self/exe.
std::filesystem::path currentExecutable();

}  // namespace tablinor
