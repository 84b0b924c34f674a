/*
 * Finds interface names by index and the interfaces a broadcast can leave by, through ioctl
 * requests on a socket the caller lends and the address list of getifaddrs. The lookup of one
 * interface reports why it won't do, while the listing passes over entries that don't fit.
 * InterfaceNames keeps the names it has looked up and checks for link changes at the first lookup
 * of a batch.
 */
#include "net/interfaces.hpp"

#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "net/netlink_changes.hpp"

namespace ds {

InterfaceName interfaceName(const Fd& socket, unsigned index) {
  ifreq request{};
  request.ifr_ifindex = static_cast<int>(index);
  InterfaceName name;
  if (::ioctl(socket.get(), SIOCGIFNAME, &request) == 0) {
    // The last byte is left out of the copy and stays zero from the initialisation, so the name
    // always ends. A failed request leaves the name empty.
    std::memcpy(name.bytes.data(), request.ifr_name, name.bytes.size() - 1);
  }
  return name;
}

Result<BroadcastInterface> broadcastInterface(const Fd& socket, std::string_view name) {
  ifreq request{};
  // The name must leave room for its terminating zero: with a field of 16 bytes, 15 characters
  // pass and 16 are refused.
  if (name.empty() || name.size() >= sizeof request.ifr_name) {
    return SysError{"ioctl", ENODEV};
  }
  name.copy(request.ifr_name, name.size());
  BroadcastInterface found;
  name.copy(found.name.bytes.data(), name.size());
  if (::ioctl(socket.get(), SIOCGIFINDEX, &request) != 0) {
    return SysError{"ioctl", errno};
  }
  // Index, flags and address share one union in ifreq, so each answer is taken out before the next
  // request overwrites it. The name lies outside the union and serves all three requests.
  found.index = static_cast<unsigned>(request.ifr_ifindex);
  if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) {
    return SysError{"ioctl", errno};
  }
  // A broadcast out of the loopback, or out of a link that has none, reaches no device.
  if ((request.ifr_flags & IFF_LOOPBACK) != 0 || (request.ifr_flags & IFF_BROADCAST) == 0) {
    return SysError{"not a broadcast interface", ENETUNREACH};
  }
  if (::ioctl(socket.get(), SIOCGIFADDR, &request) != 0) {
    return SysError{"ioctl", errno};
  }
  std::memcpy(&found.address, &reinterpret_cast<const sockaddr_in*>(&request.ifr_addr)->sin_addr,
              sizeof found.address);
  return found;
}

Result<std::vector<BroadcastInterface>> broadcastInterfaces(const Fd& socket) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return SysError{"getifaddrs", errno};
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<BroadcastInterface> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_BROADCAST) == 0) {
      continue;
    }
    BroadcastInterface interface;
    const std::string_view name = entry->ifa_name;
    ifreq request{};
    if (name.size() >= sizeof request.ifr_name) {
      continue;
    }
    name.copy(request.ifr_name, name.size());
    if (::ioctl(socket.get(), SIOCGIFINDEX, &request) != 0) {
      continue;
    }
    interface.index = static_cast<unsigned>(request.ifr_ifindex);
    // One probe per interface, from its first address.
    if (std::any_of(found.begin(), found.end(), [&](const BroadcastInterface& seen) {
          return seen.index == interface.index;
        })) {
      continue;
    }
    name.copy(interface.name.bytes.data(), name.size());
    std::memcpy(&interface.address,
                &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                sizeof interface.address);
    found.push_back(interface);
  }
  return found;
}

std::string unknownInterface(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (if_nametoindex(name.c_str()) == 0) {
      return name;
    }
  }
  return {};
}

// Only a reference to the socket is kept, so the socket must outlive this object.
InterfaceNames::InterfaceNames(const Fd& socket)
    : socket_(socket), links_(openNetlinkChanges(RTMGRP_LINK)) {}

std::string_view InterfaceNames::of(unsigned index) {
  if (index == 0) {
    return {};
  }
  if (!checked_) {
    checked_ = true;
    if (changesCame(links_)) {
      // Clearing ends the views handed out earlier, so a caller may hold a name only until the
      // first lookup after nextBatch.
      known_.clear();
    }
  }
  for (const Known& known : known_) {
    if (known.index == index) {
      return known.name.view();
    }
  }
  // An index without a name is kept too, as an empty name, and isn't asked for again until the
  // names are cleared.
  known_.push_back({index, interfaceName(socket_, index)});
  return known_.back().name.view();
}

}  // namespace ds
