#include "base/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace ds {
namespace {

// Once the run is ending, how long a reader that takes nothing is waited for.
constexpr int endingPatienceMs = 500;

// A description of its own for the pipe or terminal behind `fd`, which never blocks: the one the
// tool inherited is shared with others, and making that one non-blocking would surprise them. Not
// there for files (which never stall) or where /proc is missing.
Fd nonBlockingCopy(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))) {
    return {};
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return Fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

void sayOnce(SysError error) {
  // A reader that went away is no error of the output: the run ends by SIGPIPE, as a filter does.
  if (error.code == EPIPE) {
    return;
  }
  std::string message = "device-search: write error: ";
  message += std::strerror(error.code);
  message += '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
}

}  // namespace

Console::Console(int fd) : fd_(fd), isTerminal_(::isatty(fd) == 1) {}

void Console::wakeOn(const Fd& wake) const {
  wake_ = wake.get();
  wakes_ = true;
  if (nonBlocking_.get() < 0) {
    nonBlocking_ = nonBlockingCopy(fd_);
  }
}

void Console::write(std::string_view text) const {
  const int out = nonBlocking_.get() >= 0 ? nonBlocking_.get() : fd_;
  while (!text.empty() && !stalled_) {
    // A blocking descriptor (where no description of its own could be opened, as for a pipe of
    // another user) is written only once poll says it takes more, and no more than a pipe then
    // surely takes, so that a wake-up is seen.
    std::size_t size = text.size();
    if (wakes_ && out == fd_) {
      if (!waitWritable()) {
        return;
      }
      size = std::min<std::size_t>(size, PIPE_BUF);
    }
    const ssize_t written = ::write(out, text.data(), size);
    if (written >= 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Standard output may have been left non-blocking by whoever shares it.
      if (!waitWritable()) {
        return;
      }
    } else if (errno != EINTR) {
      if (failure_.ok()) {
        failure_ = SysError{"write", errno};
        sayOnce(failure_.error());
      }
      return;
    }
  }
}

bool Console::waitWritable() const {
  std::array<pollfd, 2> ready{{{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}}};
  for (;;) {
    const int count = ::poll(ready.data(), ready.size(), ending_ ? endingPatienceMs : -1);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      stalled_ = true;
      return false;
    }
    if (ready[1].revents != 0) {
      // What wakes it stays readable until the run reads it, so from here on it is not waited on.
      ending_ = true;
      wake_ = -1;
      ready[1].fd = -1;
      if (ready[0].revents == 0) {
        continue;
      }
    }
    return true;
  }
}

}  // namespace ds
