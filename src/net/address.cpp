/*
 * Builds socket addresses from numbers, text or raw bytes, and reads or changes the fields of one
 * already built. The typed builders fill a sockaddr_in or sockaddr_in6 and pass it through
 * holding() to of(), which copies it into zeroed storage and records its size. Ports are in host
 * byte order for callers and in network order in storage. The accessors check both the family and
 * the recorded size before they read the storage as either type.
 */
#include "net/address.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace ds {
namespace {

template <typename SocketAddress>
Address holding(const SocketAddress& address) {
  return Address::of(&address, sizeof address);
}

}  // namespace

Address Address::ipv4(std::uint32_t hostOrderAddress, std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(hostOrderAddress);
  return holding(v4);
}

Address Address::ipv4Any(std::uint16_t port) { return ipv4(INADDR_ANY, port); }

Address Address::of(const void* socketAddress, socklen_t size) {
  Address result;
  // Bytes beyond sockaddr_storage are cut off. A shorter address keeps its own size, so that
  // port(), setPort() and scope() can tell that a field was never filled in.
  result.size = std::min<socklen_t>(size, sizeof result.storage);
  std::memcpy(&result.storage, socketAddress, result.size);
  return result;
}

Address Address::ipv6Any(std::uint16_t port) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_any;
  return holding(v6);
}

Address Address::ipv6(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port,
                      unsigned scope) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  std::memcpy(&v6.sin6_addr, bytes.data(), bytes.size());
  v6.sin6_scope_id = scope;
  return holding(v6);
}

std::optional<Address> Address::parse(std::string_view text, std::uint16_t port, unsigned scope) {
  const std::size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    const std::string zone(text.substr(percent + 1));
    // A zone replaces the `scope` argument. It is tried as an interface name, then as a decimal
    // number that must fill the whole zone: where no interfaces have these names, "%3" gives 3,
    // while "%", "%3x" and "%0" give none.
    scope = if_nametoindex(zone.c_str());
    if (scope == 0) {
      const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), scope);
      if (error != std::errc{} || end != zone.data() + zone.size() || scope == 0) {
        return std::nullopt;
      }
    }
    text = text.substr(0, percent);
  }
  // inet_pton needs a terminating NUL, which a string_view does not promise.
  const std::string terminated(text);
  sockaddr_in v4{};
  if (percent == std::string_view::npos &&
      inet_pton(AF_INET, terminated.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return holding(v4);
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, terminated.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_scope_id = scope;
    return holding(v6);
  }
  return std::nullopt;
}

std::uint16_t Address::port() const {
  if (family() == AF_INET && size >= sizeof(sockaddr_in)) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
  if (family() == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return 0;
}

void Address::setPort(std::uint16_t port) {
  if (family() == AF_INET && size >= sizeof(sockaddr_in)) {
    reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  } else if (family() == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
  }
}

unsigned Address::scope() const {
  if (family() == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    return reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_scope_id;
  }
  return 0;
}

}  // namespace ds
