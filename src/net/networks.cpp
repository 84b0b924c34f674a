/*
 * Tells whether a sender's address fits the networks of an interface, and writes those networks as
 * text. offSubnet and expectedNetworks both filter through judgesBy, so they consider the same
 * networks for a given family, while contains compares the prefix bits. No state is kept between
 * calls.
 */
#include "net/networks.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

namespace ds {
namespace {

bool isLinkLocal(const HostAddress& host) {
  return host.family == AF_INET6 && host.bytes[0] == 0xFE && (host.bytes[1] & 0xC0U) == 0x80;
}

// The IPv6 networks a device is given: global unicast (2000::/3) and unique-local (fc00::/7).
bool isAssignedIpv6(const HostAddress& host) {
  return host.family == AF_INET6 &&
         ((host.bytes[0] & 0xE0U) == 0x20 || (host.bytes[0] & 0xFEU) == 0xFC);
}

// Whether `network` is one a sender of `family` is judged against.
bool judgesBy(const Network& network, int family) {
  if (network.address.family != family) {
    return false;
  }
  return family == AF_INET || isAssignedIpv6(network.address);
}

}  // namespace

bool contains(const Network& network, const HostAddress& host) {
  if (network.address.family != host.family) {
    return false;
  }
  const unsigned bits = std::min<unsigned>(network.prefix, host.size() * 8);
  const unsigned whole = bits / 8;
  if (!std::equal(host.bytes.begin(), host.bytes.begin() + whole, network.address.bytes.begin())) {
    return false;
  }
  // A prefix of whole bytes is settled here; for /128, `whole` is 16 and reading that byte would
  // run past the array.
  const unsigned rest = bits % 8;
  if (rest == 0) {
    return true;
  }
  // For /20, `whole` is 2 and `rest` 4, so the mask is 0xF0 and third bytes 0x13 and 0x1F match.
  const auto mask = static_cast<std::uint8_t>(0xFFU << (8 - rest));
  return ((host.bytes[whole] ^ network.address.bytes[whole]) & mask) == 0;
}

bool offSubnet(const HostAddress& sender, std::span<const Network> networks) {
  if ((sender.family != AF_INET && sender.family != AF_INET6) || isLinkLocal(sender)) {
    return false;
  }
  bool judged = false;
  for (const Network& network : networks) {
    if (!judgesBy(network, sender.family)) {
      continue;
    }
    if (contains(network, sender)) {
      return false;
    }
    // Stays false if every network was skipped, as for an IPv6 sender where the interface has only
    // fe80:: addresses.
    judged = true;
  }
  return judged;
}

std::string expectedNetworks(int family, std::span<const Network> networks) {
  std::string text;
  for (const Network& network : networks) {
    if (!judgesBy(network, family)) {
      continue;
    }
    HostAddress cleared = network.address;
    const unsigned size = cleared.size();
    const unsigned bits = std::min<unsigned>(network.prefix, size * 8);
    for (unsigned at = 0; at < size; ++at) {
      // The comparison keeps the unsigned subtraction from wrapping beyond the prefix. For /20,
      // bytes 0 to 3 keep 8, 8, 4 and 0 bits, giving masks 0xFF, 0xFF, 0xF0 and 0x00.
      const unsigned kept = bits > at * 8 ? std::min(bits - at * 8, 8U) : 0;
      cleared.bytes[at] &= static_cast<std::uint8_t>(0xFF00U >> kept);
    }
    std::array<char, INET6_ADDRSTRLEN> buffer{};
    if (::inet_ntop(family, cleared.bytes.data(), buffer.data(), buffer.size()) == nullptr) {
      continue;
    }
    std::string one = std::string(buffer.data()) + "/" + std::to_string(bits);
    if (text.find(one) != std::string::npos) {
      continue;
    }
    if (!text.empty()) {
      text += ' ';
    }
    text += one;
  }
  return text;
}

}  // namespace ds
