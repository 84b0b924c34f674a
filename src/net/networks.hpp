// The networks an interface is on, and whether a sender's address fits one of them: a device that
// answers from outside them carries an address the link was not given (a factory default, an old
// site's), and needs readdressing before anything else can reach it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "net/neighbours.hpp"

namespace ds {

// One address of an interface with its prefix length: 198.51.100.1/24 is on 198.51.100.0/24.
struct Network {
  HostAddress address;
  unsigned prefix = 0;
  bool operator==(const Network&) const = default;
};

// Whether `host` is among the addresses `network` spans.
bool contains(const Network& network, const HostAddress& host);

// Whether `sender` is outside every network in `networks` that could hold it: IPv4 senders are
// judged against the IPv4 networks, IPv6 ones against the global and unique-local ones. A sender
// is never off-subnet where the interface has no such network to judge by, and a link-local
// sender never is: every link has fe80::/10.
bool offSubnet(const HostAddress& sender, std::span<const Network> networks);

// The networks of `networks` that a sender of `family` would need to be on, as text with host
// bits cleared, separated by a blank: "198.51.100.0/24 203.0.113.0/24".
std::string expectedNetworks(int family, std::span<const Network> networks);

}  // namespace ds
