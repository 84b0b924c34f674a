// bench-burst: the answers of many devices at once. Sends COUNT datagrams to port 9982 of TO from
// SENDERS sockets in turn, each bound to its own address FIRST+i and port 40000+i, as fast as the
// kernel takes them. A payload of 14 bytes or more starts with "S<sender:3> N<sequence:7> " and is
// padded with '.', so whoever prints it can be counted and checked for order per sender; it never
// holds '<', which starts each message of device-search.
//
//   bench-burst 4|6 SENDERS COUNT SIZE
//
// IPv4 senders are 198.51.100.100 and up, IPv6 ones 2001:db8::1:0 and up (hex), to 198.51.100.1
// or 2001:db8::1: run it only inside the lab's device host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "net/address.hpp"

namespace {

constexpr unsigned firstPort = 40000;
constexpr unsigned replyPort = 9982;
constexpr std::size_t idSize = 14;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench-burst: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// The tool's address, or that of sender `index`: 198.51.100.100 on, or 2001:db8::1:0 on.
ds::Address address(bool v6, bool tool, unsigned index, unsigned port) {
  char text[48];
  if (v6) {
    std::snprintf(text, sizeof text, tool ? "2001:db8::1" : "2001:db8::1:%x", index);
  } else {
    std::snprintf(text, sizeof text, "198.51.100.%u", tool ? 1 : 100 + index);
  }
  return ds::Address::parse(text, static_cast<std::uint16_t>(port)).value();
}

// Writes the last `width` decimal digits of `value` at `at`.
void putDigits(char* at, unsigned long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::fputs("usage: bench-burst 4|6 SENDERS COUNT SIZE\n", stderr);
    return 2;
  }
  const bool v6 = std::string(argv[1]) == "6";
  const unsigned senders = std::strtoul(argv[2], nullptr, 10);
  const unsigned long count = std::strtoul(argv[3], nullptr, 10);
  const std::size_t size = std::strtoul(argv[4], nullptr, 10);
  if (senders == 0 || senders > 100 || (size != 0 && size < idSize) || size > 1024) {
    std::fputs("bench-burst: 1 to 100 senders; size 0 or 14 to 1024\n", stderr);
    return 2;
  }
  const ds::Address to = address(v6, true, 0, replyPort);
  std::vector<ds::Fd> sockets;
  for (unsigned i = 0; i < senders; ++i) {
    ds::Fd s(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) {
      fail("socket");
    }
    const ds::Address from = address(v6, false, i, firstPort + i);
    if (::bind(s.get(), from.get(), from.size) != 0) {
      fail("bind");
    }
    sockets.push_back(std::move(s));
  }
  std::string payload(size, '.');
  if (size != 0) {
    payload.replace(0, idSize, "S000 N0000000 ");
  }
  const auto start = std::chrono::steady_clock::now();
  for (unsigned long k = 0; k < count; ++k) {
    const unsigned sender = k % senders;
    if (size != 0) {
      putDigits(&payload[1], sender, 3);
      putDigits(&payload[6], k / senders, 7);
    }
    while (::sendto(sockets[sender].get(), payload.data(), payload.size(), 0, to.get(), to.size) <
           0) {
      if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
        fail("sendto");
      }
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", took.count());
  return 0;
}
