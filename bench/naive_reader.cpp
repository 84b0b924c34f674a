// bench-naive-reader: the plain way to show answers, as a yardstick. One recvfrom per datagram into
// a socket with the host's default receive buffer, one write per answer, in device-search's
// "<sender> | payload" form so the same counter reads both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fd.hpp"

int main() {
  const ds::Fd socket(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int s = socket.get();
  if (s < 0) {
    std::perror("bench-naive-reader: socket");
    return 1;
  }
  const int off = 0;
  ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_port = htons(9982);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bench-naive-reader: bind");
    return 1;
  }
  std::array<char, 1024> payload{};
  for (;;) {
    sockaddr_in6 from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(s, payload.data(), payload.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("bench-naive-reader: recvfrom");
      return 1;
    }
    std::array<char, INET6_ADDRSTRLEN> host{};
    std::string line = "<";
    if (IN6_IS_ADDR_V4MAPPED(&from.sin6_addr)) {
      ::inet_ntop(AF_INET, &from.sin6_addr.s6_addr[12], host.data(), host.size());
      line += host.data();
    } else {
      ::inet_ntop(AF_INET6, &from.sin6_addr, host.data(), host.size());
      line += "[" + std::string(host.data()) + "]";
    }
    line += ":" + std::to_string(ntohs(from.sin6_port)) + "> | ";
    line.append(payload.data(), static_cast<std::size_t>(n));
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
      return 1;
    }
  }
}
