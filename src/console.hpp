// Standard output, shared by both threads: each message goes out whole, never split by another.
#pragma once

#include <mutex>
#include <string_view>

namespace ds {

class Console {
 public:
  explicit Console(int fd);

  // Payloads are shown escaped on a terminal, unchanged on a pipe or file.
  [[nodiscard]] bool isTerminal() const { return isTerminal_; }

  // Writes `text` whole: a partial write goes on with the rest, a stalled reader is waited for. A
  // closed pipe ends the process (SIGPIPE); any other failure loses `text` and nothing else.
  void write(std::string_view text);

 private:
  int fd_;
  bool isTerminal_;
  std::mutex mutex_;
};

}  // namespace ds
