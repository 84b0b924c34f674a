#include "base/console.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace ds {

Console::Console(int fd) : fd_(fd), isTerminal_(::isatty(fd) == 1) {}

void Console::write(std::string_view text) const {
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written >= 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Standard output may have been left non-blocking by whoever shares it.
      pollfd ready{.fd = fd_, .events = POLLOUT, .revents = 0};
      (void)::poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      return;
    }
  }
}

}  // namespace ds
