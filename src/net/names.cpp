#include "net/names.hpp"

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ds {

ResolvedName resolveName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One entry per address, not one per socket type as well.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    return {{}, ::gai_strerror(code)};
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  ResolvedName resolved;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
        entry->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    Address address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.size = entry->ai_addrlen;
    const bool seen = std::ranges::any_of(resolved.addresses, [&](const Address& known) {
      return known.size == address.size &&
             std::memcmp(&known.storage, &address.storage, address.size) == 0;
    });
    if (!seen) {
      resolved.addresses.push_back(address);
    }
  }
  if (resolved.addresses.empty()) {
    resolved.error = "no IPv4 or IPv6 address";
  }
  return resolved;
}

}  // namespace ds
