#include "history/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "common/atomic_file.h"
#include "common/cancellation.h"
#include "common/file_lock.h"
#include "common/text_file.h"
#include "history/sha256.h"

namespace tablinor::history {
namespace {

namespace fs = std::filesystem;

// Without extensions: a run over a folder that holds the settings never takes them for csv or
// txt workbooks to write back into.
constexpr const char* kRunFile = "run";
constexpr const char* kJobFile = "job";
constexpr const char* kManifestFile = "manifest";
constexpr const char* kUndoneFile = "undone";
constexpr const char* kOriginalsFolder = "originals";

Error ioError(const std::string& what, int err) { return makeError(ErrorCode::Io, what + ": " + std::strerror(err)); }

fs::path historyFolder(const fs::path& settingsFolder) { return settingsFolder / "history"; }

// Fields are tab-separated, one record a line: a path may hold any byte but NUL.
std::string escapeField(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescapeField(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Result<void> syncPath(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return ioError("cannot open " + path.string(), errno);
  const int status = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (status != 0) return ioError("cannot flush " + path.string() + " to disk", err);
  return {};
}

// Creates `path` holding `text`, or appends to it, and flushes it to disk.
Result<void> writeSynced(const fs::path& path, const std::string& text, bool append) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return ioError("cannot write " + path.string(), errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return ioError("cannot write " + path.string(), err);
    }
    done += static_cast<std::size_t>(n);
  }
  const int status = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (status != 0) return ioError("cannot flush " + path.string() + " to disk", err);
  return {};
}

// Copies `from` to a new file `to`, hashing what it copies, and flushes the copy to disk.
Result<std::string> copyHashed(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ioError("cannot read " + from.string(), errno);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return ioError("cannot write " + to.string(), err);
  }
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  Result<std::string> result = std::string();
  for (;;) {
    // A run's ｷｬﾝｾﾙ ends the copy of a large original (the file is then not replaced).
    if (stopRequested()) {
      result = stoppedError();
      break;
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = ioError("cannot read " + from.string(), errno);
      break;
    }
    if (n == 0) break;
    hash.add(buffer.data(), static_cast<std::size_t>(n));
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        result = ioError("cannot write " + to.string(), w < 0 ? errno : ENOSPC);
        break;
      }
      done += w;
    }
    if (!result) break;
  }
  if (result && ::fsync(out) != 0) result = ioError("cannot flush " + to.string() + " to disk", errno);
  ::close(in);
  ::close(out);
  if (!result) {
    ::unlink(to.c_str());
    return result;
  }
  return hash.hex();
}

std::string localTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// What an undo found for one file of a run. Recorded in the manifest as "undo" lines, which
// journals written before them lack and readers before them pass over.
enum class UndoState {
  None,      // no undo has looked at the file yet
  Restored,  // put back from the journal's copy
  Original,  // already held its original bytes (a killed run or a killed undo)
  LeftAlone  // not put back, for the reason recorded with it; a later undo tries again
};

constexpr const char* kUndoRecord = "undo";

const char* undoStateName(UndoState state) {
  switch (state) {
    case UndoState::Restored: return "restored";
    case UndoState::Original: return "original";
    case UndoState::LeftAlone: return "left";
    case UndoState::None: break;
  }
  return "";
}

UndoState undoStateNamed(const std::string& name) {
  if (name == "restored") return UndoState::Restored;
  if (name == "original") return UndoState::Original;
  if (name == "left") return UndoState::LeftAlone;
  return UndoState::None;
}

bool isBack(UndoState state) { return state == UndoState::Restored || state == UndoState::Original; }

struct ManifestEntry {
  std::size_t number = 0;
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  mode_t mode = 0;
  std::string originalHash;
  std::string writtenHash;
  UndoState undo = UndoState::None;  // the last one recorded
};

// The entries of a run's manifest that still count (those forgotten dropped), in order.
std::vector<ManifestEntry> readManifest(const fs::path& runFolder) {
  std::vector<ManifestEntry> entries;
  auto bytes = readFileBytes(runFolder / kManifestFile);
  if (!bytes) return entries;
  std::set<std::size_t> forgotten;
  std::map<std::size_t, UndoState> undone;
  for (const std::string& line : linesOf(*bytes)) {
    const auto fields = splitFields(line);
    try {
      if (fields.size() == 2 && fields[0] == "forget") forgotten.insert(std::stoul(fields[1]));
      if (fields.size() == 4 && fields[0] == kUndoRecord) undone[std::stoul(fields[1])] = undoStateNamed(fields[2]);
      if (fields.size() != 8 || fields[0] != "file") continue;
      ManifestEntry entry;
      entry.number = std::stoul(fields[1]);
      entry.path = unescapeField(fields[2]);
      entry.size = std::stoull(fields[3]);
      entry.mtimeNs = std::stoll(fields[4]);
      entry.mode = static_cast<mode_t>(std::stoul(fields[5], nullptr, 8));
      entry.originalHash = fields[6];
      entry.writtenHash = fields[7];
      entries.push_back(std::move(entry));
    } catch (const std::exception&) {
      // A line cut short by a crash: the entry never counted, its file was not replaced.
    }
  }
  std::erase_if(entries, [&](const ManifestEntry& e) { return forgotten.count(e.number) != 0; });
  for (ManifestEntry& entry : entries)
    if (auto found = undone.find(entry.number); found != undone.end()) entry.undo = found->second;
  return entries;
}

std::uint64_t folderBytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

// The run folders, newest first (ids sort by time, then by their number).
std::vector<fs::path> runFolders(const fs::path& settingsFolder) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(historyFolder(settingsFolder), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && fs::exists(it->path() / kRunFile, ec)) folders.push_back(it->path());
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  return folders;
}

// An exclusive flock on the run folder, taken by its run from its creation to its end: the
// descriptor, or -1 when the folder cannot be opened or (without `wait`) another holds it.
int holdFolder(const fs::path& folder, bool wait) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keeps the newest runs within both limits; the newest of all is always kept, or the run just
// made could not be taken back. A journal that a run still holds (this one's, or another
// process's writing into the same settings folder) is never removed: its run could not be
// taken back, and would go on writing into a folder that is gone.
void applyRetention(const fs::path& settingsFolder) {
  std::uint64_t kept = 0;
  std::size_t count = 0;
  for (const fs::path& folder : runFolders(settingsFolder)) {
    const std::uint64_t bytes = folderBytes(folder);
    if (count == 0 || (count < kMaxRuns && kept + bytes <= kMaxBytes)) {
      ++count;
      kept += bytes;
      continue;
    }
    const int hold = holdFolder(folder, false);
    if (hold < 0) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
    ::close(hold);
  }
}

Result<RunRecord> readRun(const fs::path& folder) {
  auto run = readFileBytes(folder / kRunFile);
  if (!run) return run.error();
  RunRecord record;
  record.id = folder.filename().string();
  for (const std::string& line : linesOf(*run)) {
    const auto fields = splitFields(line);
    if (fields.size() != 2) continue;
    if (fields[0] == "time") record.time = fields[1];
    if (fields[0] == "folder") record.folder = unescapeField(fields[1]);
  }
  if (auto job = readFileBytes(folder / kJobFile)) record.job = *job;
  record.files = readManifest(folder).size();
  std::error_code ec;
  record.undone = fs::exists(folder / kUndoneFile, ec);
  return record;
}

// The SHA-256 of what `fd` reads from its start.
Result<std::string> hashOfDescriptor(int fd) {
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ioError("cannot read the file", errno);
    if (n == 0) return hash.hex();
    hash.add(buffer.data(), static_cast<std::size_t>(n));
    at += n;
  }
}

constexpr const char* kChangedSinceTheRun = "the file was changed after the run wrote it";

// Puts the original bytes back at entry.path, atomically, with the original's permission bits
// and time; only while the file there still holds what the run wrote. A file that already
// holds the original is left as it is and counts as put back. Never through a symbolic link
// found in the file's place (the run wrote a file there, not a link): a link planted since could
// lead anywhere.
Result<UndoState> restore(const fs::path& runFolder, const ManifestEntry& entry) {
  auto lock = WorkbookLock::acquire(entry.path, {}, WorkbookLock::Links::Refuse);
  if (!lock) {
    struct stat st {};
    if (::lstat(entry.path.c_str(), &st) != 0 && errno == ENOENT)
      return makeError(ErrorCode::NotFound, "the file is no longer there");
    return lock.error();
  }
  const int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) return makeError(ErrorCode::Refused, "a symbolic link stands in the file's place");
  if (fd < 0) return ioError("cannot open the file", errno);
  auto held = identityOfDescriptor(fd);
  auto current = held && *held == (*lock)->identity()
                     ? hashOfDescriptor(fd)
                     : Result<std::string>(makeError(ErrorCode::Refused, kChangedSinceTheRun));
  ::close(fd);
  if (!current) return current.error();
  if (*current == entry.originalHash) return UndoState::Original;
  if (*current != entry.writtenHash) return makeError(ErrorCode::Refused, kChangedSinceTheRun);
  const fs::path original = runFolder / kOriginalsFolder / std::to_string(entry.number);
  ReplaceGuard guard;
  guard.expected = (*lock)->identity();
  guard.ownLockFile = (*lock)->lockFile();
  guard.beforeReplace = [&](const fs::path&, const fs::path& temp) -> Result<void> {
    // Permission bits only: a set-user-ID, set-group-ID or sticky bit never comes from a
    // manifest, which anyone who can write the settings folder can edit.
    if (::chmod(temp.c_str(), entry.mode & 0777) != 0) return ioError("cannot restore the file's permissions", errno);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(entry.mtimeNs / 1000000000);
    times[1].tv_nsec = static_cast<long>(entry.mtimeNs % 1000000000);
    if (::utimensat(AT_FDCWD, temp.c_str(), times, 0) != 0) return ioError("cannot restore the file's time", errno);
    return {};
  };
  ScopedReplaceGuard scope(guard);
  auto replaced = replaceFile(entry.path, [&](const fs::path& temp) -> Result<void> {
    ::unlink(temp.c_str());
    auto copied = copyHashed(original, temp);
    if (!copied) return copied.error();
    if (*copied != entry.originalHash)
      return makeError(ErrorCode::Damaged, "the journal's copy of the original is damaged");
    return {};
  });
  if (!replaced && !guard.replaced) return replaced.error();
  return UndoState::Restored;
}

}  // namespace

std::vector<RunRecord> listRuns(const fs::path& settingsFolder) {
  std::vector<RunRecord> runs;
  for (const fs::path& folder : runFolders(settingsFolder))
    if (auto run = readRun(folder)) runs.push_back(std::move(*run));
  return runs;
}

Result<UndoReport> undoRun(const fs::path& settingsFolder, const std::string& id) {
  UndoReport report;
  fs::path runFolder;
  std::string newestUndone;  // for the message when every run has been taken back
  for (const fs::path& folder : runFolders(settingsFolder)) {
    auto run = readRun(folder);
    if (!run) continue;
    if (run->undone && newestUndone.empty()) newestUndone = run->id;
    if (id.empty() ? !run->undone && run->files > 0 : run->id == id) {
      runFolder = folder;
      // An undo before the files' states were recorded marked a run undone even when it left
      // files alone: asked for by its id, such a run is tried again.
      const auto entries = readManifest(folder);
      const bool markedWithoutFileStates =
          !entries.empty() &&
          std::all_of(entries.begin(), entries.end(), [](const ManifestEntry& e) { return e.undo == UndoState::None; });
      if (run->undone && !(!id.empty() && markedWithoutFileStates)) {
        report.message = "run " + run->id + " has already been undone; nothing to do";
        return report;
      }
      break;
    }
  }
  if (runFolder.empty()) {
    if (!id.empty()) return makeError(ErrorCode::NotFound, "no run " + id + " in the history");
    report.message = newestUndone.empty()
                         ? "no write-back run to undo"
                         : "no write-back run to undo: the most recent, " + newestUndone + ", has already been undone";
    return report;
  }
  // Held while the files are put back: no retention removes the journal meanwhile, and no other
  // undo of the same run interleaves with this one.
  const int hold = holdFolder(runFolder, false);
  if (hold < 0)
    return makeError(ErrorCode::Busy, "run " + runFolder.filename().string() +
                                          " is still being written or undone by another process; try again later");
  const std::string runId = runFolder.filename().string();
  std::size_t backBefore = 0;
  bool everyFileBack = true;
  for (const ManifestEntry& entry : readManifest(runFolder)) {
    // Put back by an earlier undo: the user may have changed it since, so it is not touched.
    if (isBack(entry.undo)) {
      ++backBefore;
      continue;
    }
    auto restored = restore(runFolder, entry);
    const UndoState state = restored ? *restored : UndoState::LeftAlone;
    if (restored) report.restored.push_back(entry.path);
    else report.refused.emplace_back(entry.path, restored.error());
    everyFileBack = everyFileBack && isBack(state);
    // A state that cannot be recorded is found again from the file's bytes by the next undo.
    [[maybe_unused]] auto recorded =
        writeSynced(runFolder / kManifestFile,
                    std::string(kUndoRecord) + "\t" + std::to_string(entry.number) + "\t" + undoStateName(state) +
                        "\t" + escapeField(restored ? std::string() : restored.error().reason) + "\n",
                    true);
  }
  Result<void> marked;
  std::error_code ec;
  if (everyFileBack) marked = writeSynced(runFolder / kUndoneFile, localTime("%Y/%m/%d %H:%M:%S") + "\n", false);
  else if (fs::exists(runFolder / kUndoneFile, ec))
    marked = fs::remove(runFolder / kUndoneFile, ec)
                 ? Result<void>()
                 : ioError("cannot mark run " + runId + " as not fully undone", ec.value());
  ::close(hold);
  if (!marked) return marked.error();
  report.message = "run " + runId + ": " + std::to_string(report.restored.size()) + " files restored, " +
                   std::to_string(report.refused.size()) + " left alone";
  if (backBefore > 0) report.message += ", " + std::to_string(backBefore) + " restored by an earlier undo";
  if (!everyFileBack) report.message += "; undoing run " + runId + " again tries the files left alone";
  return report;
}

RunJournal::RunJournal(fs::path settingsFolder, std::string folder, std::string job)
    : settingsFolder_(std::move(settingsFolder)), folder_(std::move(folder)), job_(std::move(job)) {}

RunJournal::~RunJournal() {
  if (runFolder_.empty()) return;
  if (entries_ == forgotten_) {
    std::error_code ec;
    fs::remove_all(runFolder_, ec);
  }
  applyRetention(settingsFolder_);
  ::close(hold_);
}

Result<void> RunJournal::openLocked() {
  if (!runFolder_.empty()) return {};
  const fs::path history = historyFolder(settingsFolder_);
  std::error_code ec;
  fs::create_directories(history, ec);
  if (ec)
    return makeError(ErrorCode::Io, "cannot create the undo journal in " + history.string() + ": " + ec.message());
  const std::string stamp = localTime("%Y%m%d-%H%M%S");
  // Numbers go on from the highest of this second, so ids keep the order of the runs even when
  // retention has freed lower ones.
  int highest = 0;
  for (fs::directory_iterator it(history, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == stamp.size() + 4 && name.compare(0, stamp.size(), stamp) == 0)
      highest = std::max(highest, std::atoi(name.c_str() + stamp.size() + 1));
  }
  fs::path folder;
  for (int n = highest + 1;; ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03d", n);
    folder = history / (stamp + suffix);
    if (::mkdir(folder.c_str(), 0700) == 0) break;
    if (errno != EEXIST || n > 999) return ioError("cannot create the undo journal " + folder.string(), errno);
  }
  // Held before the run file makes the folder a run that retention looks at.
  const int hold = holdFolder(folder, true);
  if (hold < 0) {
    const int err = errno;
    fs::remove_all(folder, ec);
    return ioError("cannot hold the undo journal " + folder.string(), err);
  }
  const std::string run = "time\t" + localTime("%Y/%m/%d %H:%M:%S") + "\nfolder\t" + escapeField(folder_) + "\n";
  Result<void> written = writeSynced(folder / kJobFile, job_, false);
  if (written) written = writeSynced(folder / kManifestFile, "", false);
  if (written && ::mkdir((folder / kOriginalsFolder).c_str(), 0700) != 0)
    written = ioError("cannot create the undo journal", errno);
  // The run file last: a folder without it is not a run and is never listed.
  if (written) written = writeSynced(folder / kRunFile, run, false);
  if (written) written = syncPath(folder, true);
  if (written) written = syncPath(history, true);
  if (!written) {
    fs::remove_all(folder, ec);
    ::close(hold);
    return written;
  }
  runFolder_ = folder;
  hold_ = hold;
  return {};
}

Result<std::size_t> RunJournal::record(const fs::path& original, const fs::path& written) {
  auto staged = stage(original, written);
  if (!staged) return staged.error();
  if (auto kept = keep(std::span<const StagedOriginal>(&*staged, 1)); !kept) return kept.error();
  return staged->number;
}

Result<StagedOriginal> RunJournal::stage(const fs::path& original, const fs::path& written) {
  StagedOriginal staged;
  fs::path runFolder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto opened = openLocked(); !opened) return opened.error();
    staged.number = ++entries_;
    runFolder = runFolder_;
  }
  auto fail = [&](Error error) -> Result<StagedOriginal> {
    drop(staged);
    error.reason = "cannot keep the original in the undo journal: " + error.reason;
    return error;
  };
  struct stat st {};
  if (::stat(original.c_str(), &st) != 0) return fail(ioError("cannot find " + original.string(), errno));
  staged.copy = runFolder / kOriginalsFolder / std::to_string(staged.number);
  // A link only while the path is the original's one name: another name would let a program
  // change the kept bytes after the swap (undo then finds them damaged by their hash).
  Result<std::string> originalHash = std::string();
  if (st.st_nlink == 1 && ::link(original.c_str(), staged.copy.c_str()) == 0) originalHash = sha256OfFile(staged.copy);
  else originalHash = copyHashed(original, staged.copy);
  if (!originalHash) return fail(originalHash.error());
  auto writtenHash = sha256OfFile(written);
  if (!writtenHash) return fail(writtenHash.error());
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  const std::int64_t mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  staged.manifestLine = "file\t" + std::to_string(staged.number) + "\t" + escapeField(original.string()) + "\t" +
                        std::to_string(st.st_size) + "\t" + std::to_string(mtimeNs) + "\t" + mode + "\t" +
                        *originalHash + "\t" + *writtenHash + "\n";
  return staged;
}

Result<void> RunJournal::keep(std::span<const StagedOriginal> staged, ConcurrentCalls* flushes) {
  if (staged.empty()) return {};
  fs::path runFolder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    runFolder = runFolder_;
  }
  std::vector<Result<void>> flushed(staged.size());
  const auto flushOne = [&](std::size_t i) { flushed[i] = syncPath(staged[i].copy, false); };
  if (flushes) flushes->run(staged.size(), flushOne);
  else
    for (std::size_t i = 0; i < staged.size(); ++i) flushOne(i);
  Result<void> kept;
  std::string lines;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (kept) kept = flushed[i];
    lines += staged[i].manifestLine;
  }
  if (kept) kept = syncPath(runFolder / kOriginalsFolder, true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept) kept = writeSynced(runFolder / kManifestFile, lines, true);
  if (!kept) {
    forgotten_ += staged.size();
    for (const StagedOriginal& original : staged) ::unlink(original.copy.c_str());
    return makeError(kept.error().code, "cannot keep the original in the undo journal: " + kept.error().reason);
  }
  return {};
}

void RunJournal::drop(const StagedOriginal& staged) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++forgotten_;
  if (!staged.copy.empty()) ::unlink(staged.copy.c_str());
}

void RunJournal::forget(std::size_t entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++forgotten_;
  if (runFolder_.empty()) return;
  ::unlink((runFolder_ / kOriginalsFolder / std::to_string(entry)).c_str());
  [[maybe_unused]] auto ignored =
      writeSynced(runFolder_ / kManifestFile, "forget\t" + std::to_string(entry) + "\n", true);
}

std::string RunJournal::id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runFolder_.empty() ? std::string() : runFolder_.filename().string();
}

std::size_t RunJournal::filesRecorded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_ - forgotten_;
}

}  // namespace tablinor::history
