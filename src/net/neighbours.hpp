// Who is on the link: the kernel's neighbour table (the hardware address of each host the machine
// has talked to directly) and its routes, read over rtnetlink. The replies are parsed by pure
// functions, apart from the socket, so that they can be tested and fuzzed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "net/address.hpp"

namespace ds {

// An IPv4 or IPv6 host address, without port; an IPv4-mapped IPv6 address is taken as the IPv4
// address it maps.
struct HostAddress {
  int family = 0;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4

  static HostAddress of(const Address& address);
  [[nodiscard]] std::size_t size() const;
  bool operator==(const HostAddress&) const = default;
};

// Who an address is, as the key of a map: its host (IPv4 and IPv4-mapped alike) and its zone; not
// its port.
std::string hostKey(const Address& address);

// A link-layer address: 6 bytes on Ethernet and Wi-Fi, up to 32 on other links.
struct HardwareAddress {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t size = 0;

  [[nodiscard]] std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
  bool operator==(const HardwareAddress&) const = default;
};

struct Neighbour {
  HostAddress host;
  unsigned interfaceIndex = 0;
  HardwareAddress hardware;
};

// How a run of netlink replies ended: more to read, the last one read, or an error reply.
enum class ReplyState { more, done, failed };

// Reads one buffer of replies to a dump of the neighbour table and adds the neighbours whose
// hardware address is known and usable (not incomplete, failed, without ARP or all zeros).
// Anything malformed ends the reading as failed; what was added before stays.
ReplyState parseNeighbourReplies(std::span<const std::uint8_t> replies,
                                 std::vector<Neighbour>& neighbours);

// Reads the reply to a query for one neighbour: done, with the neighbour added where its entry is
// usable as above, or with nothing added where the kernel has no entry for it; failed for another
// error reply or a malformed one.
ReplyState parseNeighbourReply(std::span<const std::uint8_t> reply,
                               std::vector<Neighbour>& neighbours);

// The kernel's route to a host: whether it is reached directly on a link (no gateway), and
// through which interface; or through a gateway, and which where the route names one.
struct Route {
  bool direct = false;
  unsigned interfaceIndex = 0;
  bool viaGateway = false;
  // Its family is 0 where the route goes through several gateways or one of another family.
  HostAddress gateway;
};

// Reads the reply to a route query into `route`: done once it is there, failed for an error reply
// (no route) or a malformed one.
ReplyState parseRouteReply(std::span<const std::uint8_t> reply, Route& route);

// A netlink route socket for these questions.
class NeighbourTable {
 public:
  static Result<NeighbourTable> open();

  // Every neighbour, IPv4 and IPv6.
  Result<std::vector<Neighbour>> dump();
  // The hardware address of `host` on interface `interfaceIndex`, none where its entry is missing
  // or not usable: one entry read, however large the table (kernels from 5.0 on; an older one
  // fails with EINVAL).
  Result<std::optional<HardwareAddress>> find(const HostAddress& host, unsigned interfaceIndex);
  // The route to `host`; `scope` is the zone of a link-local address.
  Result<Route> routeTo(const HostAddress& host, unsigned scope);

 private:
  explicit NeighbourTable(Fd socket) : socket_(std::move(socket)) {}
  // Sends a request to the kernel.
  Result<void> send(std::span<const std::uint8_t> request);
  // Reads replies to request `sequence` until `parse` says they are done.
  template <typename Parse>
  Result<void> readReplies(std::uint32_t sequence, Parse parse);

  Fd socket_;
  std::uint32_t sequence_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace ds
