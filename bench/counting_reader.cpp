// bench-counting-reader: the most a single thread can take, as the yardstick for the others. The
// same listener as device-search (openListener), one thread, recvmmsg in a loop until the socket
// is empty, then a wait for more; it only counts the answers. On SIGTERM it prints "ANSWERS -"
// (it counts no losses) and leaves.
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/fd.hpp"
#include "net/address.hpp"
#include "net/protocol.hpp"
#include "net/udp.hpp"

namespace {

constexpr std::size_t batch = 64;
constexpr std::size_t room = 2048;

int fail(const char* what, int error) {
  std::fprintf(stderr, "bench-counting-reader: %s: %s\n", what, std::strerror(error));
  return 1;
}

}  // namespace

int main() {
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  const ds::Fd signals(::signalfd(-1, &terminate, SFD_CLOEXEC));
  if (signals.get() < 0) {
    return fail("signalfd", errno);
  }
  auto listener = ds::openListener(ds::Address::ipv6Any(ds::replyPort));
  if (!listener.ok()) {
    return fail(listener.error().call, listener.error().code);
  }
  const int socket = listener.value().get();
  std::vector<char> payloads(batch * room);
  std::array<iovec, batch> vectors{};
  std::array<mmsghdr, batch> headers{};
  for (std::size_t i = 0; i < batch; ++i) {
    vectors[i] = {.iov_base = &payloads[i * room], .iov_len = room};
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  unsigned long answers = 0;
  std::array<pollfd, 2> ready{{{socket, POLLIN, 0}, {signals.get(), POLLIN, 0}}};
  for (;;) {
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail("poll", errno);
    }
    if (ready[1].revents != 0) {
      break;
    }
    for (;;) {
      const int got = ::recvmmsg(socket, headers.data(), batch, MSG_DONTWAIT, nullptr);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) {
          break;
        }
        return fail("recvmmsg", errno);
      }
      answers += static_cast<unsigned long>(got);
    }
  }
  std::printf("%lu -\n", answers);
  return 0;
}
