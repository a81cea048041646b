// The write-backs of a run replaced in batches, with the guarantees of one file's replace and a
// handful of flushes per batch instead of five per file. The order (docs/write-back-order.md):
//
//   staged   each file: new content in a temporary, read back, its original kept in the journal
//            (a hard link or a copy), its lock held; nothing flushed, nothing in the manifest;
//   synced   every temporary and every kept original flushed, many at once, then the journal's
//            folder of them;
//   kept     the manifest lines of all of them appended and flushed in one write;
//   swapped  each file put in place by compare-and-swap, one after the other;
//   flushed  each folder that got a file flushed once; the locks released.
//
// A crash anywhere leaves every workbook old or new, byte for byte, and every replaced one named
// in a flushed manifest with its original flushed beside it: undo restores it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/atomic_file.h"
#include "common/concurrent_calls.h"
#include "common/file_lock.h"
#include "common/result.h"
#include "history/journal.h"

namespace tablinor::extract {

// One file's write-back, staged and waiting for its batch.
struct StagedWrite {
  std::unique_ptr<WorkbookLock> lock;
  StagedReplace replace;
  std::optional<history::StagedOriginal> original;  // none without a journal
  // Set once its batch has run (committed): the outcome, and whether the file was replaced
  // (true with a failure when only its folder could not be flushed).
  Result<void> outcome;
  bool replaced = false;
  std::atomic<bool> committed{false};
};

class WriteBatch {
 public:
  // When the disk is asked to write a staged temporary out. With several threads staging, at
  // once, on the thread that staged it: the disk writes beside the others' staging. With one,
  // when the batch runs, all together: the disk merges the writes of neighbouring files.
  enum class Writeback { WhenStaged, WhenBatchRuns };

  // `journal` (null for none) outlives the batch.
  explicit WriteBatch(history::RunJournal* journal, Writeback writeback = Writeback::WhenBatchRuns);
  // Abandons what is still staged: temporaries and kept originals removed, the files untouched.
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  history::RunJournal* journal() const { return journal_; }

  // Takes a staged write into the batch, on the thread that staged it. Thread-safe.
  std::shared_ptr<StagedWrite> add(std::unique_ptr<StagedWrite> write);
  // How many staged writes wait.
  std::size_t waiting() const;
  // Runs the batch over every write waiting, in the order above. Thread-safe.
  void commit();

 private:
  history::RunJournal* const journal_;
  const Writeback writeback_;
  // The batch's flushes, made at once: enough to keep the disk's queue full, few enough to
  // cost nothing while they wait.
  ConcurrentCalls flushes_{16};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<StagedWrite>> waiting_;
};

}  // namespace tablinor::extract
