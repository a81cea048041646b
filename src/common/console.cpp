#include "common/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tablinor {
namespace {

std::atomic<int> interruptingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int signal) {
  int none = 0;
  interruptingSignal.compare_exchange_strong(none, signal);
}

std::string reason(int err) { return std::strerror(err); }

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

ProgressStyle progressStyle(std::optional<bool> asked, bool dataOnTerminal) {
  if (asked == false) return ProgressStyle::None;
  const char* term = std::getenv("TERM");
  const bool inPlace =
      isTerminal(stderr) && !envSet("NO_COLOR") && !(term && std::strcmp(term, "dumb") == 0) && !dataOnTerminal;
  if (inPlace) return ProgressStyle::InPlace;
  return asked == true ? ProgressStyle::Plain : ProgressStyle::None;
}

void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool interruptRequested() { return interruptingSignal.load() != 0; }

int interruptSignal() { return interruptingSignal.load(); }

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void pinTimeZone() {
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

// Invariant: `stream` is open until commit(); `temp` is empty unless the data goes into a
// temporary file that is still to be renamed over `path`.
struct OutputDestination::State {
  std::FILE* stream = nullptr;
  bool ownsStream = false;
  std::string name;
  std::filesystem::path path;
  std::filesystem::path temp;

  ~State() {
    if (ownsStream && stream) std::fclose(stream);
    if (!temp.empty()) ::unlink(temp.c_str());
  }
};

OutputDestination::OutputDestination(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputDestination::OutputDestination(OutputDestination&&) noexcept = default;
OutputDestination& OutputDestination::operator=(OutputDestination&&) noexcept = default;
OutputDestination::~OutputDestination() = default;

OutputDestination OutputDestination::standardOutput() {
  auto state = std::make_unique<State>();
  state->stream = stdout;
  state->name = "standard output";
  return OutputDestination(std::move(state));
}

Result<OutputDestination> OutputDestination::create(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->name = path.string();
  state->path = path;
  state->ownsStream = true;
  const auto failed = [&](int err) {
    return makeError(ErrorCode::Io, "cannot create " + state->name + ": " + reason(err));
  };

  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return failed(EISDIR);
  // A file the user may not write stays as it is, as with any other program that writes into it.
  if (exists && ::access(path.c_str(), W_OK) != 0) return failed(errno);
  // A symbolic link keeps pointing at the list: the file it names is the one replaced.
  std::error_code ec;
  if (exists && std::filesystem::is_symlink(path, ec)) state->path = std::filesystem::canonical(path, ec);
  if (ec) return failed(ec.value());
  if (exists && !S_ISREG(existing.st_mode)) {
    state->stream = std::fopen(path.c_str(), "wb");
    if (!state->stream) return failed(errno);
    return OutputDestination(std::move(state));
  }

  // The temporary file is hidden, so that a run over its own folder never lists it.
  const std::filesystem::path& target = state->path;
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return failed(errno);
  state->temp = pattern;
  mode_t mode = 0;
  if (exists) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  state->stream = ::fdopen(fd, "wb");
  if (!state->stream) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  return OutputDestination(std::move(state));
}

std::FILE* OutputDestination::stream() const { return state_->stream; }

const std::string& OutputDestination::name() const { return state_->name; }

bool OutputDestination::isTerminal() const { return tablinor::isTerminal(state_->stream); }

Result<void> OutputDestination::commit() {
  State& s = *state_;
  const auto failed = [&](int err) { return makeError(ErrorCode::Io, "cannot write " + s.name + ": " + reason(err)); };
  if (std::fflush(s.stream) != 0) return failed(errno);
  if (!s.temp.empty() && ::fsync(::fileno(s.stream)) != 0) return failed(errno);
  if (s.ownsStream) {
    std::FILE* stream = s.stream;
    s.stream = nullptr;
    if (std::fclose(stream) != 0) return failed(errno);
  }
  if (s.temp.empty()) return {};
  if (::rename(s.temp.c_str(), s.path.c_str()) != 0) return failed(errno);
  s.temp.clear();
  return {};
}

}  // namespace tablinor
