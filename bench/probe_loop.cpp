// bench-probe-loop: the most probes a plain loop gets onto the wire here, as the ceiling for
// device-search's paced ones. The same socket and call as device-search (openProber,
// sendDatagramsTo: sendmmsg, 64 at a time), the probe to each address of the targets in turn,
// over and over, as fast as the kernel takes them, with no pacing and no clock but the end. Prints
// "PROBES N" when SECONDS are up.
//
//   bench-probe-loop SECONDS CIDR...
//
// Run it only inside a lab, with routes to the targets there.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "net/address.hpp"
#include "net/protocol.hpp"
#include "net/udp.hpp"
#include "search/targets.hpp"

namespace {

constexpr std::size_t batch = 64;

int fail(const char* what, const char* why) {
  std::fprintf(stderr, "bench-probe-loop: %s: %s\n", what, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return fail("usage", "bench-probe-loop SECONDS CIDR...");
  }
  const auto seconds = std::chrono::seconds(std::atoi(argv[1]));
  ds::TargetSet targets;
  for (int i = 2; i < argc; ++i) {
    const auto parsed = ds::parseTarget(argv[i]);
    if (!parsed.ok() || parsed.target.kind == ds::Target::Kind::name) {
      return fail(argv[i], "not an address or network");
    }
    targets.add(parsed.target);
  }
  targets.merge();
  const int family = targets.ranges().front().family;
  auto socket = ds::openProber(family);
  if (!socket.ok()) {
    return fail(socket.error().call, std::strerror(socket.error().code));
  }
  std::vector<ds::Address> remotes(batch);
  unsigned long probes = 0;
  const auto end = std::chrono::steady_clock::now() + seconds;
  const auto over = [&] { return std::chrono::steady_clock::now() >= end; };
  while (!over()) {
    for (const auto& range : targets.ranges()) {
      if (range.family != family) {
        continue;
      }
      for (std::uint64_t offset = 0; offset < range.size() && !over();) {
        const auto count = std::min<std::uint64_t>(batch, range.size() - offset);
        for (std::uint64_t i = 0; i < count; ++i) {
          remotes[i] = range.at(offset + i, ds::probePort);
        }
        auto sent =
            ds::sendDatagramsTo(socket.value(), ds::probeMessage, std::span(remotes.data(), count));
        if (sent.ok()) {
          offset += sent.value();
          probes += sent.value();
        } else if (sent.error().code == EAGAIN || sent.error().code == ENOBUFS) {
          pollfd room{socket.value().get(), POLLOUT, 0};
          ::poll(&room, 1, 10);
        } else {
          ++offset;  // an address the host refuses
        }
      }
    }
  }
  std::printf("PROBES %lu\n", probes);
  return 0;
}
