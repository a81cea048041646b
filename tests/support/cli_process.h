// The built tablinor-cli run as a process of its own (no shell between), for the tests of the
// command line: started at once, so that several can run together, with its settings folder at
// `home`, standard output through a pipe, standard error into a file of its own.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

#ifdef TABLINOR_CLI

namespace tablinor::test {

class CliProcess {
 public:
  // `environment`: further variables for the process, as (name, value).
  CliProcess(const std::vector<std::string>& args, const std::filesystem::path& home,
             const std::vector<std::pair<std::string, std::string>>& environment = {})
      : errFile_(scratch_ / "stderr") {
    std::filesystem::create_directories(home);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::close(fds[0]);
      ::close(fds[1]);
      ::setenv("TABLINOR_HOME", home.c_str(), 1);
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(TABLINOR_CLI)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(TABLINOR_CLI, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }

  pid_t pid() const { return pid_; }

  // Reads standard output to its end (`afterFirstOutput` runs once the first bytes are in) and
  // waits for the exit; the exit status, or 1000 + the signal that ended the process.
  int finish(const std::function<void()>& afterFirstOutput = {}) {
    char buffer[4096];
    bool first = true;
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<size_t>(n));
      if (first && afterFirstOutput) afterFirstOutput();
      first = false;
    }
    ::close(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    err = readFile(errFile_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  std::string out;
  std::string err;

 private:
  TempDir scratch_;
  std::filesystem::path errFile_;
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace tablinor::test

#endif  // TABLINOR_CLI
