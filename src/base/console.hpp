// Standard output: each message goes out whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace ds {

class Console {
 public:
  explicit Console(int fd);

  [[nodiscard]] int fd() const { return fd_; }
  // Payloads are shown escaped on a terminal, unchanged on a pipe or file.
  [[nodiscard]] bool isTerminal() const { return isTerminal_; }

  // Writes `text` whole: a partial write goes on with the rest, a stalled reader is waited for. A
  // closed pipe ends the process (SIGPIPE), or the run where the run takes that signal; any other
  // failure loses `text` and nothing else, and the first one is said once on standard error.
  void write(std::string_view text) const;

  // From now on a wait for a stalled reader ends as soon as `wake` is readable, and every wait
  // after that gives up once the reader has taken nothing for a moment: the run is ending and
  // must not hang on an output that never drains.
  void wakeOn(const Fd& wake) const;

  // The first write that failed, if one did.
  [[nodiscard]] const Result<void>& failure() const { return failure_; }

 private:
  // Waits until the output takes more; false where the wait is given up.
  bool waitWritable() const;

  int fd_;
  bool isTerminal_;
  // A Console is shared by const reference among the outputs; what became of the writes, and how
  // they wait, belong to the stream rather than to its value.
  mutable Fd nonBlocking_;
  mutable int wake_ = -1;
  mutable bool wakes_ = false;
  mutable bool ending_ = false;
  // Given up on: nothing more is tried.
  mutable bool stalled_ = false;
  mutable Result<void> failure_;
};

}  // namespace ds
