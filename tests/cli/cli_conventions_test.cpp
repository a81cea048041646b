// tablinor-cli behaves like the command-line tools a Linux user already knows: where its data and
// messages go, in which encoding, what "-" means, which reasons errors give, when a progress
// line shows. Each case runs the real program with real pipes, terminals (pseudo-terminals) and
// files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/cp932.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;
namespace fs = std::filesystem;

#ifdef TABLINOR_CLI

namespace {

using Environment = std::map<std::string, std::optional<std::string>>;  // nullopt: removed

struct Invocation {
  Invocation(std::vector<std::string> args, std::string input = {}, Environment env = {}, bool stdoutTerminal = false,
             bool stderrTerminal = false)
      : args(std::move(args)),
        input(std::move(input)),
        env(std::move(env)),
        stdoutTerminal(stdoutTerminal),
        stderrTerminal(stderrTerminal) {}
  std::vector<std::string> args;
  std::string input;  // standard input
  Environment env;
  bool stdoutTerminal;
  bool stderrTerminal;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

extern "C" char** environ;

// Reads what is there until every descriptor has reached its end (a pseudo-terminal's master
// reports EIO once the last slave is closed).
void drain(std::vector<std::pair<int, std::string*>> sources) {
  while (!sources.empty()) {
    std::vector<pollfd> fds;
    for (const auto& s : sources) fds.push_back({s.first, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) return;
    for (size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sources[i].second->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        sources.erase(sources.begin() + static_cast<long>(i));
      }
    }
  }
}

// One end for the child (its descriptor `target`), the other for us to read.
struct Channel {
  int ours = -1, theirs = -1;
  explicit Channel(bool terminal) {
    int fds[2];
    if (terminal) {
      ::openpty(&ours, &theirs, nullptr, nullptr, nullptr);
    } else if (::pipe(fds) == 0) {
      ours = fds[0];
      theirs = fds[1];
    }
  }
};

Outcome run(const Invocation& call) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!call.env.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : call.env)
    if (value) env.push_back(name + "=" + *value);

  int in[2];
  if (::pipe(in) != 0) return {};
  Channel out(call.stdoutTerminal), err(call.stderrTerminal);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out.theirs, 1);
    ::dup2(err.theirs, 2);
    for (int fd : {in[0], in[1], out.ours, out.theirs, err.ours, err.theirs}) ::close(fd);
    std::vector<char*> argv{const_cast<char*>(TABLINOR_CLI)};
    for (const auto& a : call.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(TABLINOR_CLI, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out.theirs);
  ::close(err.theirs);
  if (!call.input.empty() && ::write(in[1], call.input.data(), call.input.size()) < 0) ADD_FAILURE() << "stdin";
  ::close(in[1]);
  Outcome outcome;
  drain({{out.ours, &outcome.out}, {err.ours, &outcome.err}});
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return outcome;
}

// Columns a line takes on a terminal: East Asian wide characters take two.
size_t columns(const std::string& line) {
  size_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c & 0xC0) == 0x80) continue;
    width += c >= 0xE3 ? 2 : 1;  // kana, kanji and full-width forms start at U+3000
  }
  return width;
}

}  // namespace

TEST(CliConventions, DestinationsEncodingsReasonsAndProgress) {
  TempDir dir;
  const std::string plain = (dir / "plain").string(), wide = (dir / "wide").string();
  test::writeFile(dir / "plain" / "表.csv", *cp932::fromUtf8("見出し\r\n値\r\n"));
  // é has no code in CP932; the BOM makes the file read as UTF-8.
  test::writeFile(dir / "wide" / "e.csv",
                  "\xEF\xBB\xBF"
                  "x\r\ncafé\r\n");
  test::writeFile(dir / "job.txt", "A2\r\n");
  const std::string list = (dir / "list.csv").string();
  const std::string link = (dir / "link.csv").string();
  fs::create_symlink("list.csv", link);
  const std::string header = "No,ファイル名,シート名,A2,\r\n";
  const std::string utf8List = header + "     1,表.csv,表,値,\r\n";
  const std::string cp932List = *cp932::fromUtf8(utf8List);
  const std::string earlier = "an earlier list\r\n";
  const std::string bom = "\xEF\xBB\xBF";

  const Environment terminalEnv{{"NO_COLOR", std::nullopt}, {"TERM", "xterm"}};
  const std::string inPlace = "\033[K";

  const struct Case {
    const char* what;
    Invocation call;
    int status;
    std::optional<std::string> out;  // the whole of standard output, when given
    std::string errHas;              // standard error holds this (empty: standard error is empty)
    std::vector<std::string> errLacks;
    std::optional<std::string> listFile;  // the content of `list` afterwards, when given
  } cases[] = {
      {"stdout is UTF-8 without BOM", {{"-e", "csv", "-c", "A2", plain}}, 0, utf8List, "", {}, {}},
      {"-o - is stdout", {{"-e", "csv", "-c", "A2", "-o", "-", plain}}, 0, utf8List, "", {}, {}},
      {"stdout in CP932 when asked",
       {{"-e", "csv", "-c", "A2", "--encoding", "cp932", plain}},
       0,
       cp932List,
       "",
       {},
       {}},
      {"a file gets the saved-list format", {{"-e", "csv", "-c", "A2", "-o", list, plain}}, 0, "", "", {}, cp932List},
      {"a link to the list keeps naming it", {{"-e", "csv", "-c", "A2", "-o", link, plain}}, 0, "", "", {}, cp932List},
      {"a file in UTF-8 when asked",
       {{"-e", "csv", "-c", "A2", "-o", list, "--encoding=utf-8", plain}},
       0,
       "",
       "",
       {},
       utf8List},
      {"-j - reads the job from stdin", {{"-e", "csv", "-j", "-", plain}, "A2\r\n"}, 0, utf8List, "", {}, {}},
      {"CP932 that cannot hold the list falls back, and says so",
       {{"-e", "csv", "-c", "A2", "-o", list, wide}},
       0,
       "",
       "UTF-8 with a byte-order mark: CP932 has no code for \"é\" (U+00E9)",
       {},
       bom + header + "     1,e.csv,e,café,\r\n"},
      {"explicit CP932 refuses, and the earlier file stays",
       {{"-e", "csv", "-c", "A2", "--encoding", "cp932", "-o", list, wide}},
       2,
       "",
       "cannot be written in CP932, which has no code for \"é\" (U+00E9)",
       {"Try"},
       earlier},
      {"a missing folder names the reason, without --help",
       {{"-o", (dir / "no" / "list.csv").string(), plain}},
       2,
       "",
       "cannot create " + (dir / "no" / "list.csv").string() + ": No such file or directory",
       {"Try"},
       {}},
      {"a full disk is named",
       {{"-e", "csv", "-o", "/dev/full", plain}},
       1,
       "",
       "cannot write the list to /dev/full: No space left on device",
       {"Try"},
       {}},
      {"a folder as the list", {{"-o", dir.path().string(), plain}}, 2, "", "Is a directory", {"Try"}, {}},
      {"a missing job", {{"-j", (dir / "nojob").string(), plain}}, 2, "", "No such file or directory", {"Try"}, {}},
      {"no such folder is no usage error", {{(dir / "nofolder").string()}}, 2, "", "no such folder", {"Try"}, {}},
      {"usage errors point at --help", {{"--frobnicate", plain}}, 2, "", "Try 'tablinor-cli --help'.", {}, {}},
      {"progress in place on a terminal",
       {{"-e", "csv", "-o", list, plain}, "", terminalEnv, false, true},
       0,
       "",
       "1 files, 1 rows",
       {},
       {}},
      {"and while the data goes into a pipe",
       {{"-e", "csv", plain}, "", terminalEnv, false, true},
       0,
       {},
       inPlace,
       {},
       {}},
      {"never with NO_COLOR",
       {{"-e", "csv", "-o", list, plain}, "", {{"NO_COLOR", "1"}, {"TERM", "xterm"}}, false, true},
       0,
       "",
       "",
       {},
       {}},
      {"never with TERM=dumb",
       {{"-e", "csv", "-o", list, plain}, "", {{"NO_COLOR", std::nullopt}, {"TERM", "dumb"}}, false, true},
       0,
       "",
       "",
       {},
       {}},
      {"never over data on the same terminal",
       {{"-e", "csv", "-c", "A2", plain}, "", terminalEnv, true, true},
       0,
       {},
       "",
       {},
       {}},
      {"asked for there: plain lines",
       {{"--progress", "-e", "csv", "-c", "A2", plain}, "", terminalEnv, true, true},
       0,
       {},
       "1 files, 1 rows",
       {inPlace},
       {}},
      {"asked for without a terminal: plain lines",
       {{"--progress", "-e", "csv", plain}, "", terminalEnv},
       0,
       {},
       "1 files, 1 rows",
       {inPlace, "\r"},
       {}},
  };

  for (const Case& c : cases) {
    test::writeFile(list, earlier);
    const Outcome outcome = run(c.call);
    EXPECT_EQ(outcome.status, c.status) << c.what << "\n" << outcome.err;
    if (c.out) {
      EXPECT_EQ(outcome.out, *c.out) << c.what;
    }
    if (c.errHas.empty()) {
      EXPECT_EQ(outcome.err, "") << c.what;
    } else {
      EXPECT_NE(outcome.err.find(c.errHas), std::string::npos) << c.what << "\n" << outcome.err;
    }
    for (const auto& lacking : c.errLacks) EXPECT_EQ(outcome.err.find(lacking), std::string::npos) << c.what;
    if (c.listFile) {
      EXPECT_EQ(test::readFile(list), *c.listFile) << c.what;
    }
    // The in-place line is the only one with escapes and carriage returns, and only on a terminal.
    if (outcome.err.find(inPlace) != std::string::npos) {
      EXPECT_TRUE(c.call.stderrTerminal) << c.what;
    }
    EXPECT_EQ(outcome.out.find(inPlace), std::string::npos) << c.what;
    // No temporary file of -o is left behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_NE(entry.path().filename().string().rfind(".list.csv.", 0), 0u) << c.what << ": " << entry.path();
    EXPECT_TRUE(fs::is_symlink(link)) << c.what;
  }
}

TEST(CliConventions, HelpFitsEightyColumns) {
  const Outcome help = run({{"--help"}});
  ASSERT_EQ(help.status, 0);
  size_t start = 0, count = 0;
  while (start < help.out.size()) {
    const size_t end = help.out.find('\n', start);
    const std::string line = help.out.substr(start, end - start);
    EXPECT_LE(columns(line), 80u) << line;
    ++count;
    start = end == std::string::npos ? help.out.size() : end + 1;
  }
  EXPECT_GT(count, 20u);
  for (const char* mentioned : {"--encoding", "standard output", "\"-\"", "NO_COLOR", "\\udcXX"})
    EXPECT_NE(help.out.find(mentioned), std::string::npos) << mentioned;
}

// jsonl rows carry what went wrong with their own workbook, and file names whatever their bytes.
TEST(CliConventions, JsonRowsNameFailedSavesAndKeepNameBytes) {
  TempDir dir;
  test::writeFile(dir / "held.csv", "x\r\nab\r\n");
  test::writeFile(dir / ".~lock.held.csv#", "someone");
  test::writeFile(dir / "ok.csv", "x\r\nab\r\n");
  test::writeFile(dir / "\x95\x5c.csv", "x\r\nab\r\n");  // 表 in CP932, as a Windows zip unpacks it
  const Outcome outcome = run({{"--format", "jsonl", "-e", "csv", "-c", "A2,a,A,データ置換", dir.path().string()}});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  std::vector<std::string> rows;
  for (size_t start = 0, end; start < outcome.out.size(); start = end + 1) {
    end = outcome.out.find('\n', start);
    rows.push_back(outcome.out.substr(start, end - start));
  }
  ASSERT_EQ(rows.size(), 3u) << outcome.out;
  EXPECT_NE(rows[0].find("\"file\":\"held.csv\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(",\"error\":\"not written back, the file is unchanged: the file is open in another program"),
            std::string::npos)
      << rows[0];
  EXPECT_NE(rows[1].find("\"file\":\"ok.csv\""), std::string::npos) << rows[1];
  EXPECT_EQ(rows[1].find("\"error\""), std::string::npos) << rows[1];
  // The path keeps the name's bytes; the listed name is decoded once, as CP932.
  EXPECT_NE(rows[2].find("\"path\":\"" + dir.path().string() + "/\\udc95\\\\.csv\",\"file\":\"表.csv\""),
            std::string::npos)
      << rows[2];
  EXPECT_EQ(test::readFile(dir / "\x95\x5c.csv"), "x\r\nAb\r\n");
}

#endif  // TABLINOR_CLI
