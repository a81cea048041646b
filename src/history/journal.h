// The undo journal of write-back runs, kept in the settings folder under "history/": one folder
// per run ("<time>-<n>") holding the job text, the folder it ran over, a copy of every file's
// original bytes and a manifest with, per file, its path, size, modification time and the
// SHA-256 of the original and of the written file. Everything about one file is written and
// synced before that file is replaced, so a file is never replaced without a way back.
//
// Retention: the journals of the last kMaxRuns runs are kept, and fewer when they would take
// more than kMaxBytes; the oldest go first, but never one whose run is still in progress (each
// run holds an flock on its folder until it ends). A run that replaces nothing keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/concurrent_calls.h"
#include "common/result.h"

namespace tablinor::history {

inline constexpr std::size_t kMaxRuns = 20;
inline constexpr std::uint64_t kMaxBytes = std::uint64_t{2} << 30;

struct RunRecord {
  std::string id;         // the journal's folder name, as --undo takes it
  std::string time;       // local time of the run, "yyyy/mm/dd hh:mm:ss"
  std::string folder;     // the folder the run went over
  std::string job;        // the job's cell lines, one per line
  std::size_t files = 0;  // files the run replaced
  bool undone = false;
};

// Every kept run, newest first. An absent or unreadable history gives none.
std::vector<RunRecord> listRuns(const std::filesystem::path& settingsFolder);

struct UndoReport {
  std::vector<std::string> restored;                   // paths put back as they were
  std::vector<std::pair<std::string, Error>> refused;  // path, why it was left alone
  std::string message;                                 // e.g. that there is nothing to undo
};

// Puts back the originals of run `id` (empty: the most recent run not yet undone), file by file.
// A file is restored only while it holds exactly what the run wrote (by hash), atomically, with
// the original's permission bits and modification time, never through a symbolic link found in
// its place; a file that already holds its original bytes counts as restored; any other file is
// left alone and named in `refused`. Each file's outcome is recorded in the journal: a run is
// marked undone only once every file is back, and until then a later undo tries the files left
// alone (and only those). A run already undone, or no run at all, gives a report with only a
// message. Fails when the journal itself cannot be read or marked, or while another process
// holds it (the run still in progress, another undo of it).
Result<UndoReport> undoRun(const std::filesystem::path& settingsFolder, const std::string& id);

// A file's original kept in a run's journal but not yet counted: written (not yet flushed) and
// named by a manifest line that is not yet appended.
struct StagedOriginal {
  std::size_t number = 0;
  std::filesystem::path copy;  // in the journal: a hard link to the original, or a copy of it
  std::string manifestLine;
};

// The journal of one run. Nothing is created on disk until the first file is recorded. Safe to
// share between the threads of one run.
class RunJournal {
 public:
  RunJournal(std::filesystem::path settingsFolder, std::string folder, std::string job);
  // Applies the retention when this run recorded anything.
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Keeps a copy of `original` (the workbook about to be replaced, by its resolved path) and a
  // manifest entry naming it with the hashes of it and of `written` (the file that will take
  // its place), all synced to disk. When this fails the caller must not replace the file.
  // The entry's number, for forget().
  Result<std::size_t> record(const std::filesystem::path& original, const std::filesystem::path& written);

  // The first half of record, for a batch of files: the original kept by a hard link where the
  // journal is on its file system and nothing else names it (the swap takes it out of its folder
  // anyway), by a copy elsewhere; nothing flushed, nothing in the manifest yet.
  Result<StagedOriginal> stage(const std::filesystem::path& original, const std::filesystem::path& written);
  // The second half, once for a whole batch: every kept original and the journal's folder of
  // them flushed (the originals on `flushes`' threads at once, when given), then the manifest
  // lines appended and flushed in one write. Only after this may the files be replaced. On
  // failure none of them counts (and none may be replaced).
  Result<void> keep(std::span<const StagedOriginal> staged, ConcurrentCalls* flushes = nullptr);
  // A staged original that will not be kept after all (its file is not replaced).
  void drop(const StagedOriginal& staged);

  // The replace of entry `entry` did not happen after all: undo must not count it.
  void forget(std::size_t entry);

  // The run's id once it has recorded a file; empty before.
  std::string id() const;
  std::size_t filesRecorded() const;

 private:
  Result<void> openLocked();

  const std::filesystem::path settingsFolder_;
  const std::string folder_;
  const std::string job_;
  mutable std::mutex mutex_;
  std::filesystem::path runFolder_;  // empty until opened
  int hold_ = -1;                    // an flock on runFolder_ from its creation to the end of the run
  std::size_t entries_ = 0;
  std::size_t forgotten_ = 0;
};

}  // namespace tablinor::history
