// The few process facts a command-line front end needs from the operating system: whether a
// stream is a terminal and whether the user wants a progress line on it, Ctrl-C as a flag
// instead of a kill, writes to a closed pipe as errors instead of a kill, and a list file that is
// replaced only once it is complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace tablinor {

bool isTerminal(std::FILE* stream);

// How progress is shown on standard error.
enum class ProgressStyle {
  None,
  Plain,    // whole lines only: no carriage returns, no escape sequences
  InPlace,  // one line rewritten in place
};

// `asked`: --progress (true), --no-progress (false), or neither. A line rewritten in place needs
// standard error to be a terminal that is not TERM=dumb, NO_COLOR unset or empty, and the data
// not going to that terminal (`dataOnTerminal`), where it would be torn apart by the progress
// line. Asked for where it cannot be rewritten in place, progress comes as plain lines; not asked
// for, it is shown only in place.
ProgressStyle progressStyle(std::optional<bool> asked, bool dataOnTerminal);

// From now on the first Ctrl-C (SIGINT), SIGTERM or SIGHUP only raises the flag that
// interruptRequested() reads, so that the program can finish the file in hand, write what it has
// and stop; a second one of the same signal ends the process at once (a workbook being saved
// then keeps its old content: saves replace files whole). Before it ends, that second signal's
// handler puts a list file whose content is all written in place, and removes a named temporary
// of one still being written.
void catchInterrupt();
bool interruptRequested();
// The signal that raised the flag first; 0 while none has.
int interruptSignal();

// A write to a pipe whose reader has gone fails with EPIPE instead of ending the process.
void ignoreBrokenPipe();

// When TZ is not set, sets it to the zone file the C library reads in that case anyway
// (/etc/localtime). Without it every local-time conversion of the C library (ours that the zone
// table cannot decide, libzip's when it writes) checks that file again under a process-wide lock.
void pinTimeZone();

// Where a command-line tool writes its data: standard output, or a named file. A regular file
// (or a name not yet taken) is written as a temporary file in the same folder and put in place
// over the name by commit(), so a failed or refused run leaves an earlier file as it was and
// never a half-written one. The temporary has no name where the file system allows (O_TMPFILE,
// linked into place once complete), so that nothing of it survives any end of the process, even
// SIGKILL; elsewhere it is a hidden ".NAME.XXXXXX". A name of anything else (/dev/null, a named
// pipe) is written directly. Without commit() the temporary file is dropped when the destination
// goes. One process writes one such file at a time.
class OutputDestination {
 public:
  static OutputDestination standardOutput();
  // Fails with the operating system's reason: "cannot create PATH: Permission denied".
  static Result<OutputDestination> create(const std::filesystem::path& path);

  OutputDestination(OutputDestination&&) noexcept;
  OutputDestination& operator=(OutputDestination&&) noexcept;
  ~OutputDestination();

  std::FILE* stream() const;
  // "standard output" or the path, as messages name it.
  const std::string& name() const;
  bool isTerminal() const;

  // Flushes and closes; for a temporary file also syncs it and puts it in place over the name. Fails
  // with the operating system's reason ("cannot write PATH: No space left on device"); the
  // temporary file is then removed.
  Result<void> commit();

 private:
  struct State;
  explicit OutputDestination(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tablinor
