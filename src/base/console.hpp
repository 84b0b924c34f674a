// Standard output: each message goes out whole.
#pragma once

#include <string_view>

namespace ds {

class Console {
 public:
  explicit Console(int fd);

  [[nodiscard]] int fd() const { return fd_; }
  // Payloads are shown escaped on a terminal, unchanged on a pipe or file.
  [[nodiscard]] bool isTerminal() const { return isTerminal_; }

  // Writes `text` whole: a partial write goes on with the rest, a stalled reader is waited for. A
  // closed pipe ends the process (SIGPIPE); any other failure loses `text` and nothing else.
  void write(std::string_view text) const;

 private:
  int fd_;
  bool isTerminal_;
};

}  // namespace ds
