/*
 * Staged writes gather in waiting_ through add; commit takes the whole list and finishes each
 * stage for all files before starting the next. A file that fails to flush or swap drops out with
 * its outcome set while the others go on, but a journal failure fails every file still ready. The
 * caller keeps the pointer add returned and reads the result once committed is true. One mutex
 * guards the list, and commit holds it to the end, so add waits for a running batch.
 */
#include "extract/write_batch.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>

namespace tablinor::extract {
namespace {

// Crash test seam: TABLINOR_TEST_STOP_AT names a step ("staged", "synced", "kept", "swapping",
// "swapped", "flushed") at which the process kills itself, as a power cut would end it there.
void stopHereForTesting(const char* step) {
  static const char* const stopAt = std::getenv("TABLINOR_TEST_STOP_AT");
  if (stopAt && std::strcmp(stopAt, step) == 0) ::raise(SIGKILL);
}

// The lock goes last, so the temporary is unlinked and the original dropped while the workbook is
// still held.
void abandon(StagedWrite& write, history::RunJournal* journal) {
  ::unlink(write.replace.temp.c_str());
  if (write.original && journal) journal->drop(*write.original);
  write.lock.reset();
}

}  // namespace

WriteBatch::WriteBatch(history::RunJournal* journal, Writeback writeback) : journal_(journal), writeback_(writeback) {}

WriteBatch::~WriteBatch() {
  for (auto& write : waiting_) {
    abandon(*write, journal_);
    write->outcome = makeError(ErrorCode::Refused, "the run ended before the file was replaced");
    // Stored after the outcome with release order: a thread that loads true with acquire also sees
    // the outcome.
    write->committed.store(true, std::memory_order_release);
  }
}

std::shared_ptr<StagedWrite> WriteBatch::add(std::unique_ptr<StagedWrite> write) {
  // Done before the write is listed, as a commit on another thread could then swap the temporary
  // away, and outside the mutex, so staging threads do not queue here.
  if (writeback_ == Writeback::WhenStaged) startWriteback(write->replace.temp);
  std::shared_ptr<StagedWrite> shared(std::move(write));
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back(shared);
  return shared;
}

std::size_t WriteBatch::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

void WriteBatch::commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_.empty()) return;
  std::vector<std::shared_ptr<StagedWrite>> batch;
  batch.swap(waiting_);
  auto fail = [&](StagedWrite& write, Error error) {
    abandon(write, journal_);
    write.outcome = std::move(error);
  };
  stopHereForTesting("staged");

  // Every temporary flushed, all at once: their writes started together, then waited for on
  // several threads (see ConcurrentCalls).
  if (writeback_ == Writeback::WhenBatchRuns)
    for (const auto& write : batch) startWriteback(write->replace.temp);
  std::vector<Result<void>> flushed(batch.size());
  // Each call fills only its own slot, so the results need no lock.
  flushes_.run(batch.size(), [&](std::size_t i) { flushed[i] = syncFile(batch[i]->replace.temp); });
  std::vector<std::shared_ptr<StagedWrite>> ready;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!flushed[i])
      fail(*batch[i], makeError(ErrorCode::Io, "cannot flush the new content to disk: " + flushed[i].error().reason));
    else ready.push_back(batch[i]);
  }
  // Then the originals, flushed the same way, and their manifest lines, in one flush of the manifest.
  if (journal_) {
    std::vector<history::StagedOriginal> originals;
    for (const auto& write : ready)
      if (write->original) originals.push_back(*write->original);
    stopHereForTesting("synced");
    if (auto kept = journal_->keep(originals, &flushes_); !kept) {
      for (const auto& write : ready) {
        // keep() has dropped them all already.
        write->original.reset();
        fail(*write, kept.error());
      }
      ready.clear();
    }
  }
  stopHereForTesting("kept");

  // A set, so three files in two folders cost two folder flushes.
  std::set<std::filesystem::path> folders;
  for (const auto& write : ready) {
    auto swapped = swapStaged(write->replace);
    if (!swapped) {
      // The manifest line is already written by now, so the entry is taken back by its number, not
      // dropped as in abandon.
      if (write->original && journal_) journal_->forget(write->original->number);
      write->original.reset();
      write->outcome = swapped.error();
      write->lock.reset();
      continue;
    }
    write->replaced = true;
    folders.insert(write->replace.file.parent_path());
    stopHereForTesting("swapping");
  }
  stopHereForTesting("swapped");
  for (const auto& folder : folders) {
    if (syncFolder(folder)) continue;
    for (const auto& write : ready)
      if (write->replaced && write->replace.file.parent_path() == folder)
        write->outcome =
            makeError(ErrorCode::Io, "the workbook was saved, but its folder could not be flushed to disk");
  }
  stopHereForTesting("flushed");
  // Over batch, not ready, so failed files are marked committed too.
  for (const auto& write : batch) {
    write->lock.reset();
    write->committed.store(true, std::memory_order_release);
  }
}

}  // namespace tablinor::extract
