// One answer: a datagram that reached the reply port, with when, from whom and on which interface.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "net/address.hpp"
#include "net/protocol.hpp"

namespace ds {

using WallClock = std::chrono::system_clock;

// Who sent an answer, for the outputs that show it: its hardware address as text, its maker (or
// that the address is locally administered, which has none) and its name; each empty where it is
// not known or not asked for.
struct SenderIdentity {
  std::string_view mac;
  std::string_view vendor;
  bool localMac = false;
  std::string_view name;
};

struct Answer {
  WallClock::time_point time;
  Address sender;
  // The interface it came in on; 0 where the host did not say.
  unsigned interfaceIndex = 0;
  // Names of that interface and of the sender's zone (link-local senders only); empty where the
  // host knows none or the output shows none.
  std::string_view interface;
  std::string_view zone;
  // Its bytes, 0 to maxAnswerSize of them.
  std::string_view payload;
  SenderIdentity identity;
  // Whether the sender is outside every network of the interface it came in on, and then those
  // networks as text ("198.51.100.0/24"); left unset by the outputs that show neither.
  bool offSubnet = false;
  std::string_view expectedNetwork;
  // It came as an IPv6 datagram: not an IPv4 one that the dual-stack socket shows with an
  // IPv4-mapped address.
  bool overIpv6 = false;
};

// Room for one received datagram, filled in place by the receive call and read in place by the
// output, then reused. It has no initialisers on purpose: a slot's pages are touched first by the
// host writing a datagram into them, so slots never used take no memory.
struct AnswerSlot {
  // When the host received it, since the epoch: a duration, as a time point would be initialised.
  WallClock::duration sinceEpoch;
  // The sender: a sockaddr_in6, or a sockaddr_in on a host without IPv6.
  alignas(sockaddr_in6) std::array<char, sizeof(sockaddr_in6)> sender;
  socklen_t senderSize;
  unsigned interfaceIndex;
  // Its length on the wire; above maxAnswerSize for one too long to keep.
  std::uint32_t size;
  // The host's count of dropped datagrams when this one was queued.
  std::uint32_t dropped;
  // See Answer.
  bool overIpv6;
  std::array<char, maxAnswerSize> payload;

  [[nodiscard]] WallClock::time_point time() const { return WallClock::time_point{sinceEpoch}; }
  [[nodiscard]] bool tooLong() const { return size > maxAnswerSize; }
  [[nodiscard]] std::string_view bytes() const { return {payload.data(), tooLong() ? 0 : size}; }
  [[nodiscard]] const sockaddr* senderAddress() const {
    return reinterpret_cast<const sockaddr*>(sender.data());
  }
  [[nodiscard]] Address from() const {
    return Address::of(sender.data(), std::min<socklen_t>(senderSize, sender.size()));
  }
};

static_assert(std::is_trivially_default_constructible_v<AnswerSlot>);

}  // namespace ds
