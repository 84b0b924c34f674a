// The Ethernet frames that carry answers, as a packet socket hands them over: which frames the
// kernel lets through to the tool (a classic BPF program, run before anything is copied), and who
// sent one (its source hardware address, IP address and port), read by a pure function so that it
// can be tested and fuzzed.
#pragma once

#include <linux/filter.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "net/neighbours.hpp"

namespace ds {

// The most of a frame the filter lets through: Ethernet, the longest IPv4 header and UDP's. No
// byte of an answer's payload is copied; the answer itself comes in on the reply port.
inline constexpr std::size_t frameHeadersMax = 14 + 60 + 8;

// A program for SO_ATTACH_FILTER on a packet socket (offset 0 is the Ethernet header): it passes
// only the headers of frames that arrive (not those the host sends) carrying a UDP datagram, not a
// later fragment, over IPv4 or IPv6 (no extension headers) to `port`, and drops everything else.
std::vector<sock_filter> replyFrameFilter(std::uint16_t port);

// Who sent a frame carrying a UDP datagram.
struct FrameSender {
  std::array<std::uint8_t, 6> mac{};
  HostAddress host;
  std::uint16_t port = 0;
  std::uint16_t toPort = 0;
};

// The sender of an Ethernet frame that holds an IPv4 or IPv6 UDP header whole; none for anything
// else or anything cut short. The payload may be missing: the filter passes headers only.
std::optional<FrameSender> parseFrame(std::span<const std::uint8_t> frame);

// Whether a frame's source `mac` is the hardware address of `sender` itself rather than of a router
// that passed its answer on, given the host's route to the sender and its neighbours: yes where the
// sender is reached directly on a link; otherwise (a device misaddressed on this link, reached by
// the default route or none) only where the route's gateway is a known neighbour and no neighbour
// but the sender has that address. Where that can't be told, no.
bool frameIsSenders(const Route& route, const HostAddress& sender,
                    std::span<const std::uint8_t> mac, std::span<const Neighbour> neighbours);

}  // namespace ds
