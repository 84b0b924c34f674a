#include "search/identities.hpp"

#include "text/identity_text.hpp"

namespace ds {
namespace {

using namespace std::chrono_literals;

// A sender's hardware address may change (a device replaced, an address taken over): it is looked
// up again after this long.
constexpr auto lookUpAgainAfter = 10s;

std::string hostKey(const HostAddress& host, unsigned interfaceIndex) {
  std::string key(reinterpret_cast<const char*>(host.bytes.data()), host.size());
  key.append(reinterpret_cast<const char*>(&interfaceIndex), sizeof interfaceIndex);
  return key;
}

}  // namespace

Identities::Identities(bool hardware, bool names) : hardware_(hardware) {
  if (hardware) {
    vendors_ = Vendors::load();
    if (auto table = NeighbourTable::open(); table.ok()) {
      table_.emplace(std::move(table.value()));
    }
  }
  if (names) {
    resolver_ = Resolver::start();
  }
}

SenderIdentity Identities::of(const Answer& answer) {
  SenderIdentity identity;
  if (hardware_) {
    const HostAddress host = HostAddress::of(answer.sender);
    auto [place, added] = known_.try_emplace(hostKey(host, answer.sender.scope()));
    Known& known = place->second;
    if (added || answer.time - known.checked >= lookUpAgainAfter) {
      lookUp(known, answer.sender, answer.time);
    }
    identity.mac = known.mac;
    identity.vendor = known.vendor;
    identity.localMac = known.localMac;
  }
  if (resolver_) {
    identity.name = resolver_->nameOf(answer.sender);
  }
  return identity;
}

std::string_view Identities::knownName(const Address& sender) {
  return resolver_ ? resolver_->nameOf(sender) : std::string_view{};
}

void Identities::settle(std::chrono::milliseconds limit) {
  if (resolver_) {
    resolver_->settle(limit);
  }
}

void Identities::lookUp(Known& known, const Address& sender, WallClock::time_point received) {
  known = Known{};
  known.checked = received;
  if (!table_) {
    return;
  }
  const HostAddress host = HostAddress::of(sender);
  // Only a sender the host reaches directly has its own entry; for one behind a router the table
  // holds the router's.
  const auto route = table_->routeTo(host, sender.scope());
  if (!route.ok() || !route.value().direct) {
    return;
  }
  // The sender's entry was made before its answer came: a reading taken since then has it.
  if (!neighboursRead_ || *neighboursRead_ <= received) {
    readNeighbours();
  }
  const auto found = neighbours_.find(hostKey(host, route.value().interfaceIndex));
  if (found == neighbours_.end()) {
    return;
  }
  const std::span<const std::uint8_t> mac = found->second.view();
  appendHardwareText(known.mac, mac);
  known.localMac = locallyAdministered(mac);
  if (!known.localMac && mac.size() == 6) {
    known.vendor = vendors_.maker(mac);
  }
}

void Identities::readNeighbours() {
  neighboursRead_ = WallClock::now();
  auto neighbours = table_->dump();
  if (!neighbours.ok()) {
    return;
  }
  neighbours_.clear();
  for (const Neighbour& neighbour : neighbours.value()) {
    neighbours_[hostKey(neighbour.host, neighbour.interfaceIndex)] = neighbour.hardware;
  }
}

}  // namespace ds
