#include "common/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace tablinor {
namespace {

std::atomic<int> interruptingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// The list file in the making, as the handler of a second signal sees it. One per process (the
// command-line tool writes one list); the paths are fixed before `stage` leaves None.
enum ListStage : int {
  kNoList,    // no list file, or it is gone
  kWriting,   // its content is still being written: a second signal drops it
  kComplete,  // all of it is in the file: a second signal puts it in place before the end
  kPlacing,   // being put in place by commit(): a second signal ends the process once it is
  kPlaced
};
struct PendingList {
  std::atomic<int> stage{kNoList};
  std::atomic<int> deferredSignal{0};  // a second signal that came while commit() was placing it
  char named[PATH_MAX] = "";           // a named temporary ("" for an unnamed one)
  char unnamed[64] = "";               // "/proc/self/fd/N" of an unnamed (O_TMPFILE) one
  char linkName[PATH_MAX] = "";        // the hidden name an unnamed one gets before its rename
  char target[PATH_MAX] = "";
};
PendingList pendingList;

// Puts the list file in place over its target; only calls that are safe in a signal handler.
// 0 or the errno of the failure.
int placeList() {
  PendingList& p = pendingList;
  if (p.named[0]) return ::rename(p.named, p.target) == 0 ? 0 : errno;
  // linkat cannot replace a name, so the file is linked beside it and renamed over it.
  if (::linkat(AT_FDCWD, p.unnamed, AT_FDCWD, p.linkName, AT_SYMLINK_FOLLOW) != 0) return errno;
  if (::rename(p.linkName, p.target) != 0) {
    const int err = errno;
    ::unlink(p.linkName);
    return err;
  }
  return 0;
}

// A second interrupt of the same kind: the process ends at once, with no temporary left and
// with the list in place when all of it had been written.
void endAtOnce(int signal) {
  PendingList& p = pendingList;
  int stage = kComplete;
  if (p.stage.compare_exchange_strong(stage, kPlacing)) {
    placeList();
    p.stage.store(kPlaced);
  } else if (stage == kPlacing) {
    // commit() ends the process once the list is in place, unless it already has.
    p.deferredSignal.store(signal);
    if (p.stage.load() != kPlaced) return;
  } else if (stage == kWriting && p.named[0]) {
    ::unlink(p.named);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

extern "C" void onInterrupt(int signal) {
  const int savedErrno = errno;  // the interrupted code may be about to read it
  int first = 0;
  if (!interruptingSignal.compare_exchange_strong(first, signal) && first == signal) endAtOnce(signal);
  errno = savedErrno;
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
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool interruptRequested() { return interruptingSignal.load() != 0; }

int interruptSignal() { return interruptingSignal.load(); }

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void pinTimeZone() {
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

// Invariant: `stream` is open until commit(); `temp` is true while the data goes into a
// temporary file still to be put in place over `path` (pendingList names it).
struct OutputDestination::State {
  std::FILE* stream = nullptr;
  bool ownsStream = false;
  std::string name;
  std::filesystem::path path;
  bool temp = false;

  ~State() {
    if (temp) {
      pendingList.stage.store(kNoList);
      if (pendingList.named[0]) ::unlink(pendingList.named);
    }
    if (ownsStream && stream) std::fclose(stream);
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

namespace {

// Copies `text` into `buffer`; false when it does not fit.
template <std::size_t N>
bool copyPath(char (&buffer)[N], const std::string& text) {
  if (text.size() >= N) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// A hidden name beside the list, not taken now: where an unnamed file is linked just before
// its rename over the list.
std::string freeHiddenName(const std::filesystem::path& folder, const std::string& fileName) {
  const std::string stem = "." + fileName + ".tablinor-list-" + std::to_string(::getpid());
  std::string candidate = (folder / stem).string();
  struct stat st {};
  for (int n = 1; ::lstat(candidate.c_str(), &st) == 0; ++n)
    candidate = (folder / (stem + "-" + std::to_string(n))).string();
  return candidate;
}

// The temporary the list is written to: an unnamed file in `folder` where its file system has
// them (nothing of it then survives any end of the process), else a hidden named one. Fills
// pendingList; the descriptor, or -1 with errno.
int createListTemporary(const std::filesystem::path& folder, const std::filesystem::path& target, mode_t mode) {
  PendingList& p = pendingList;
  p.named[0] = p.unnamed[0] = p.linkName[0] = '\0';
  if (!copyPath(p.target, target.string())) return errno = ENAMETOOLONG, -1;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    struct stat st {};
    // It can be put in place only through /proc (linkat with AT_EMPTY_PATH needs a capability).
    if (::stat(proc.c_str(), &st) == 0 && copyPath(p.unnamed, proc)) return fd;
    ::close(fd);
    p.unnamed[0] = '\0';
  }
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  if (pattern.size() >= sizeof p.named) return errno = ENAMETOOLONG, -1;
  fd = ::mkstemp(pattern.data());
  if (fd >= 0) copyPath(p.named, pattern);
  return fd;
}

}  // namespace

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
  mode_t mode = 0;
  if (exists) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  const int fd = createListTemporary(folder, target, mode & 0777);
  if (fd < 0) return failed(errno);
  state->temp = true;
  pendingList.stage.store(kWriting);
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
  if (!s.temp) {
    if (!s.ownsStream) return {};
    std::FILE* stream = std::exchange(s.stream, nullptr);
    if (std::fclose(stream) != 0) return failed(errno);
    return {};
  }
  // Chosen now, so that nothing has taken the name since.
  if (pendingList.unnamed[0]) {
    const std::filesystem::path folder = s.path.has_parent_path() ? s.path.parent_path() : std::filesystem::path(".");
    if (!copyPath(pendingList.linkName, freeHiddenName(folder, s.path.filename().string())))
      return failed(ENAMETOOLONG);
  }
  // From here a second signal keeps the list: all of it is in the file.
  int stage = kWriting;
  pendingList.stage.compare_exchange_strong(stage, kComplete);
  if (::fsync(::fileno(s.stream)) != 0) {
    const int err = errno;
    stage = kComplete;
    pendingList.stage.compare_exchange_strong(stage, kWriting);
    return failed(err);
  }
  stage = kComplete;
  // Lost only to the handler of a second signal, which puts the list in place itself.
  if (pendingList.stage.compare_exchange_strong(stage, kPlacing)) {
    const int err = placeList();
    pendingList.stage.store(err == 0 ? kPlaced : kWriting);
    if (const int signal = pendingList.deferredSignal.load(); signal != 0) {
      ::signal(signal, SIG_DFL);
      ::raise(signal);
    }
    if (err != 0) return failed(err);
  }
  s.temp = false;
  pendingList.stage.store(kNoList);
  std::FILE* stream = std::exchange(s.stream, nullptr);
  if (std::fclose(stream) != 0) return failed(errno);
  return {};
}

}  // namespace tablinor
