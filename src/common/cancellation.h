// A request to stop the work of one thread early: the desktop program reads each file on a
// worker thread and lets ｷｬﾝｾﾙ abandon a file still being read. The long loops of the readers
// (the XML parse, the BIFF record loops, the text split) poll stopRequested(), which looks at
// the token installed on their own thread; a thread without one is never stopped, so callers
// that know nothing of this (the command-line tool, the tests of the readers) behave as before.
//
// Invariant: a file is either replaced whole or left as it was. Workbook::save refuses to start
// once a stop has been requested and runs its format's writer under a NoStopScope; a save held to
// a ReplaceGuard with a token (the window's write-back) can still be stopped until its replace
// begins — the temporary is then dropped and the original stays — and never after.
#pragma once

#include <atomic>

#include "common/result.h"

namespace tablinor {

class CancellationToken {
 public:
  // Any thread: the work should stop at its next check.
  void request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }
  // True once a check on the working thread has seen the request, so that work was cut short
  // and its results are incomplete. Read it after the work has returned.
  bool observed() const { return observed_.load(std::memory_order_relaxed); }

 private:
  friend bool stopRequested();
  std::atomic<bool> requested_{false};
  std::atomic<bool> observed_{false};
};

namespace detail {
inline thread_local CancellationToken* currentToken = nullptr;
}

// The readers' check: true when the calling thread's work is to stop (and notes that it did).
inline bool stopRequested() {
  CancellationToken* token = detail::currentToken;
  if (!token || !token->requested()) return false;
  token->observed_.store(true, std::memory_order_relaxed);
  return true;
}

// The token installed on the calling thread, or null.
inline CancellationToken* currentCancellationToken() { return detail::currentToken; }

// What a reader returns when it stopped on a request.
inline Error stoppedError() { return makeError(ErrorCode::Refused, "the reading was stopped"); }

// Installs `token` as the calling thread's for the scope's lifetime.
class CancellationScope {
 public:
  explicit CancellationScope(CancellationToken& token) : previous_(detail::currentToken) {
    detail::currentToken = &token;
  }
  ~CancellationScope() { detail::currentToken = previous_; }
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  CancellationToken* previous_;
};

// Within its lifetime the calling thread is never stopped: for work that must finish whole.
class NoStopScope {
 public:
  NoStopScope() : previous_(detail::currentToken) { detail::currentToken = nullptr; }
  ~NoStopScope() { detail::currentToken = previous_; }
  NoStopScope(const NoStopScope&) = delete;
  NoStopScope& operator=(const NoStopScope&) = delete;

 private:
  CancellationToken* previous_;
};

}  // namespace tablinor
