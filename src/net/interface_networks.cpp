#include "net/interface_networks.hpp"

#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "net/netlink_changes.hpp"

namespace ds {
namespace {

HostAddress hostOf(const sockaddr* address) {
  HostAddress host{.family = address->sa_family};
  if (address->sa_family == AF_INET) {
    std::memcpy(host.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else {
    std::memcpy(host.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  }
  return host;
}

// The prefix length of a netmask: its leading one bits.
unsigned prefixOf(const HostAddress& mask) {
  unsigned prefix = 0;
  for (std::size_t at = 0; at < mask.size(); ++at) {
    prefix += static_cast<unsigned>(std::countl_one(mask.bytes[at]));
    if (mask.bytes[at] != 0xFF) {
      break;
    }
  }
  return prefix;
}

bool isInet(const sockaddr* address) {
  return address != nullptr && (address->sa_family == AF_INET || address->sa_family == AF_INET6);
}

}  // namespace

InterfaceNetworks::InterfaceNetworks()
    : addresses_(openNetlinkChanges(RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR)) {}

std::span<const Network> InterfaceNetworks::of(unsigned index) {
  if (!checked_) {
    checked_ = true;
    if (changesCame(addresses_)) {
      stale_ = true;
    }
  }
  const bool readNow = stale_;
  if (readNow) {
    read();
  }
  auto found = networks_.find(index);
  // An interface the last reading did not have may have come up since: read once more, and
  // remember it as it is then, so that one with no address is not read for again and again.
  if (found == networks_.end() && index != 0) {
    if (!readNow) {
      read();
    }
    found = networks_.try_emplace(index).first;
  }
  if (found == networks_.end()) {
    return {};
  }
  return found->second;
}

void InterfaceNetworks::read() {
  stale_ = false;
  ++readings_;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    networks_.clear();
    return;
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  networks_.clear();
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (!isInet(entry->ifa_addr)) {
      continue;
    }
    // An IPv4 address's label may be "eth0:1"; the interface is the part before the colon.
    std::string name = entry->ifa_name;
    name.resize(std::min(name.find(':'), name.size()));
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) {
      continue;
    }
    const HostAddress address = hostOf(entry->ifa_addr);
    std::vector<Network>& networks = networks_[index];
    const unsigned whole = address.size() * 8;
    networks.push_back(
        {address, isInet(entry->ifa_netmask) ? prefixOf(hostOf(entry->ifa_netmask)) : whole});
    // A point-to-point link's far end is on it too.
    if ((entry->ifa_flags & IFF_POINTOPOINT) != 0 && isInet(entry->ifa_dstaddr) &&
        entry->ifa_dstaddr->sa_family == entry->ifa_addr->sa_family) {
      networks.push_back({hostOf(entry->ifa_dstaddr), whole});
    }
  }
}

}  // namespace ds
