// The signals a run takes as events, read from descriptors in its loop: those that end it, and a
// change of window size.
#pragma once

#include "base/fd.hpp"

namespace ds {

class Signals {
 public:
  // Takes them where `taken`: where the output has a summary to write or a terminal to give
  // back, or the run has files to write. Elsewhere they end the process the default way. To be
  // made before any thread starts, so that every thread inherits the mask. Where `pipe` (the run
  // has files to save), a reader that goes away (SIGPIPE) ends the run too: blocked, the signal
  // waits for the run, and the write that met the closed pipe fails with EPIPE instead of ending
  // the process before the files are saved.
  Signals(bool taken, bool pipe);
  // Readable once a signal that ends the run has come.
  [[nodiscard]] const Fd& ending() const { return ending_; }
  [[nodiscard]] const Fd& resize() const { return resize_; }
  // The signals that have come on `fd`, one at a time; 0 where none is left.
  [[nodiscard]] static int next(const Fd& fd);

 private:
  Fd ending_;
  Fd resize_;
};

}  // namespace ds
