/*
 * Turns socket addresses into text, appending to a string that may already hold something.
 * appendAddressText checks the pointer, length and family and picks the notation;
 * appendEndpointText runs it first, then adds the port, and brackets and zone where they apply.
 * The endpointText overloads wrap that for callers that want a new string.
 */
#include "text/endpoint_text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace ds {
namespace {

void appendNumber(std::string& out, unsigned value, int base = 10) {
  // Sixteen characters hold any 32-bit value in base 10 or 16, so the conversion can't run out of
  // room.
  std::array<char, 16> digits{};
  auto* const end = std::to_chars(digits.begin(), digits.end(), value, base).ptr;
  out.append(digits.begin(), end);
}

void appendDotted(std::string& out, const std::uint8_t* octets) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      out += '.';
    }
    appendNumber(out, octets[i]);
  }
}

// RFC 5952: lower-case hex without leading zeros; the longest run of two or more zero groups
// becomes "::", the first one where runs tie.
void appendCanonicalIpv6(std::string& out, const std::uint8_t* bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i] = (unsigned{bytes[2 * i]} << 8U) | bytes[2 * i + 1];
  }
  // A start of 8 means no run was found. The length begins at 1 and only a longer run replaces it,
  // so a lone zero group stays "0" and the first of two equal runs wins.
  std::size_t runStart = groups.size();
  std::size_t runLength = 1;
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t j = i;
    while (j < groups.size() && groups[j] == 0) {
      ++j;
    }
    if (j - i > runLength) {
      runStart = i;
      runLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == runStart) {
      out += "::";
      // The loop's own increment steps over the last group of the run.
      i += runLength - 1;
      continue;
    }
    // The group after the run takes no colon, as "::" already separates it. For 2001:db8::1 the
    // run starts at 2 with length 5, so group 7 follows it directly.
    if (i > 0 && i != runStart + runLength) {
      out += ':';
    }
    appendNumber(out, groups[i], 16);
  }
}

void appendPort(std::string& out, in_port_t networkOrderPort) {
  out += ':';
  appendNumber(out, ntohs(networkOrderPort));
}

}  // namespace

void appendAddressText(std::string& out, const sockaddr* address, socklen_t size) {
  // Length before family: an address that short may not even hold its family field.
  if (address != nullptr && size >= sizeof(sockaddr_in) && address->sa_family == AF_INET) {
    sockaddr_in v4{};
    // Copied out rather than cast, so the caller's buffer needs no particular alignment.
    std::memcpy(&v4, address, sizeof v4);
    std::array<std::uint8_t, 4> octets{};
    std::memcpy(octets.data(), &v4.sin_addr, octets.size());
    appendDotted(out, octets.data());
    return;
  }
  if (address == nullptr || size < sizeof(sockaddr_in6) || address->sa_family != AF_INET6) {
    out += '?';
    return;
  }
  sockaddr_in6 v6{};
  std::memcpy(&v6, address, sizeof v6);
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    appendDotted(out, bytes.data() + 12);
  } else {
    appendCanonicalIpv6(out, bytes.data());
  }
}

void appendEndpointText(std::string& out, const sockaddr* address, socklen_t size,
                        std::string_view zone) {
  const std::size_t start = out.size();
  appendAddressText(out, address, size);
  // Looks only at what was just appended. No real address reads "?", so past this point `address`
  // is not null and is long enough for its family.
  if (std::string_view(out).substr(start) == "?") {
    return;
  }
  if (address->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    appendPort(out, v4.sin_port);
    return;
  }
  sockaddr_in6 v6{};
  std::memcpy(&v6, address, sizeof v6);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    appendPort(out, v6.sin6_port);
    return;
  }
  // Inserted at `start`, not at the front of `out`, because the caller's earlier text stays before
  // it.
  out.insert(start, 1, '[');
  if (v6.sin6_scope_id != 0) {
    out += '%';
    if (zone.empty()) {
      appendNumber(out, v6.sin6_scope_id);
    } else {
      out += zone;
    }
  }
  out += ']';
  appendPort(out, v6.sin6_port);
}

std::string endpointText(const sockaddr* address, socklen_t size, std::string_view zone) {
  std::string out;
  appendEndpointText(out, address, size, zone);
  return out;
}

std::string endpointText(const Address& address, std::string_view zone) {
  return endpointText(address.get(), address.size, zone);
}

}  // namespace ds
