// Netlink replies from arbitrary bytes: the neighbour and route readers never read outside the
// buffer (the sanitizers watch), and what they take is well formed: an IPv4 or IPv6 address of its
// size, an interface, a link-layer address that is not all zeros and fits. A message cut short
// never yields more than the whole buffer does.
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/neighbours.hpp"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "neighbour replies: %s\n", what);
    std::abort();
  }
}

void checkNeighbour(const ds::Neighbour& neighbour) {
  const auto& host = neighbour.host;
  check((host.family == AF_INET && host.size() == 4) ||
            (host.family == AF_INET6 && host.size() == 16),
        "an address of its family's size");
  check(neighbour.interfaceIndex > 0, "an interface");
  const auto hardware = neighbour.hardware.view();
  check(!hardware.empty() && hardware.size() <= neighbour.hardware.bytes.size(),
        "a link-layer address that fits");
  check(std::any_of(hardware.begin(), hardware.end(), [](std::uint8_t byte) { return byte != 0; }),
        "a link-layer address that is not all zeros");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::vector<ds::Neighbour> neighbours;
  static_cast<void>(ds::parseNeighbourReplies(bytes, neighbours));
  for (const ds::Neighbour& neighbour : neighbours) {
    checkNeighbour(neighbour);
  }
  // Every message is at least a header, so there can't be more neighbours than headers.
  check(neighbours.size() <= size / 16, "at most one neighbour per message");

  // A buffer cut short reads as the whole one up to the cut.
  if (size > 0) {
    std::vector<ds::Neighbour> fewer;
    static_cast<void>(ds::parseNeighbourReplies(bytes.first(size - 1), fewer));
    check(fewer.size() <= neighbours.size(), "a shorter buffer yields no more");
    for (std::size_t i = 0; i < fewer.size(); ++i) {
      check(fewer[i].host == neighbours[i].host && fewer[i].hardware == neighbours[i].hardware &&
                fewer[i].interfaceIndex == neighbours[i].interfaceIndex,
            "a shorter buffer yields the same neighbours");
    }
  }

  // A reply to a query for one entry yields nothing or what the same bytes yield as a dump.
  std::vector<ds::Neighbour> one;
  static_cast<void>(ds::parseNeighbourReply(bytes, one));
  check(one.empty() || one.size() == neighbours.size(), "a reply yields what a dump would");

  ds::Route route;
  const ds::ReplyState routeState = ds::parseRouteReply(bytes, route);
  check(!route.direct || route.interfaceIndex != 0, "a direct route has an interface");
  check(routeState == ds::ReplyState::done || !route.direct, "only a route read is direct");
  return 0;
}
