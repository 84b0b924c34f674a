// bench-batch-reader: the least work that still takes every answer, as the limit to measure
// against. Receives in batches of 64 with recvmmsg into a 16 MiB buffer, as device-search does,
// and only counts; on SIGTERM it prints the count and leaves.
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <csignal>
#include <cstdio>

#include "fd.hpp"

namespace {

constexpr unsigned batchSize = 64;
volatile std::sig_atomic_t stopped = 0;

void stop(int /*signal*/) { stopped = 1; }

}  // namespace

int main() {
  // Without SA_RESTART, so that the signal ends a waiting recvmmsg.
  struct sigaction action {};
  action.sa_handler = stop;
  ::sigaction(SIGTERM, &action, nullptr);

  const ds::Fd socket(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int s = socket.get();
  if (s < 0) {
    std::perror("bench-batch-reader: socket");
    return 1;
  }
  const int off = 0;
  const int buffer = 16 * 1024 * 1024;
  ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_port = htons(9982);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bench-batch-reader: bind");
    return 1;
  }
  static std::array<std::array<char, 1024>, batchSize> data{};
  std::array<sockaddr_in6, batchSize> senders{};
  std::array<iovec, batchSize> vectors{};
  std::array<mmsghdr, batchSize> headers{};
  for (unsigned i = 0; i < batchSize; ++i) {
    vectors[i] = {data[i].data(), data[i].size()};
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  unsigned long count = 0;
  while (stopped == 0) {
    for (unsigned i = 0; i < batchSize; ++i) {
      headers[i].msg_hdr.msg_name = &senders[i];
      headers[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    const int n = ::recvmmsg(s, headers.data(), batchSize, MSG_WAITFORONE, nullptr);
    if (n > 0) {
      count += static_cast<unsigned>(n);
    }
  }
  std::printf("%lu\n", count);
  return 0;
}
