/*
 * Keeps one record per sender under a key made from its address, and answers from it until it is
 * ten seconds old. of() finds or makes the record, renews it when stale, lets a frame replace the
 * address from the neighbour table, and adds the name, which needs no record. Addresses from
 * either source go through setHardware(), which also settles the maker and the local flag. Where
 * the neighbour table could not be opened, records hold no address at all, because a frame is
 * accepted only against a stored route.
 */
#include "search/identities.hpp"

#include "text/identity_text.hpp"

namespace ds {
namespace {

using namespace std::chrono_literals;

// A sender's hardware address may change (a device replaced, an address taken over): it is looked
// up again after this long.
constexpr auto lookUpAgainAfter = 10s;

}  // namespace

Identities::Identities(bool hardware, bool names, std::size_t capacity)
    : hardware_(hardware), capacity_(capacity) {
  if (hardware) {
    vendors_ = Vendors::load();
    if (auto table = NeighbourTable::open(); table.ok()) {
      table_.emplace(std::move(table.value()));
    }
  }
  if (names) {
    resolver_ = Resolver::start(capacity);
  }
}

SenderIdentity Identities::of(const Answer& answer) {
  SenderIdentity identity;
  if (Known* known = hardware_ ? knownFor(answer) : nullptr; known != nullptr) {
    // Age is counted between answer times: a record checked at 0 s is renewed by an answer at 10
    // s, not by one at 9.9 s. This comes before the frame step because lookUp() wipes the whole
    // record, frame included.
    if (answer.time - known->checked >= lookUpAgainAfter) {
      lookUp(*known, answer.sender, answer.time);
    }
    if (frames_ != nullptr) {
      lookAtFrame(*known, answer);
    }
    identity.mac = known->mac;
    identity.vendor = known->vendor;
    identity.localMac = known->localMac;
  }
  if (resolver_) {
    identity.name = resolver_->nameOf(answer.sender);
  }
  return identity;
}

Identities::Known* Identities::knownFor(const Answer& answer) {
  std::string key = hostKey(answer.sender);
  if (const auto found = known_.find(key); found != known_.end()) {
    return &found->second;
  }
  // Nothing is evicted: at capacity, senders already recorded are still served and renewed.
  if (known_.size() >= capacity_) {
    return nullptr;
  }
  Known& known = known_[std::move(key)];
  lookUp(known, answer.sender, answer.time);
  return &known;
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
  // Stamped ahead of the early returns, so a lookup that finds nothing also holds for the full
  // interval instead of being repeated for each answer.
  known.checked = received;
  if (!table_) {
    return;
  }
  const HostAddress host = HostAddress::of(sender);
  // Only a sender the host reaches directly has its own entry; for one behind a router the table
  // holds the router's.
  const auto route = table_->routeTo(host, sender.scope());
  if (!route.ok()) {
    return;
  }
  // Stored even when a router lies between, as lookAtFrame() judges frames on such routes too.
  known.route = route.value();
  if (!route.value().direct) {
    return;
  }
  const auto hardware = hardwareOf(host, route.value().interfaceIndex);
  if (!hardware) {
    return;
  }
  setHardware(known, hardware->view());
}

void Identities::lookAtFrame(Known& known, const Answer& answer) {
  // One frame is enough until the sender is looked up again.
  if (known.frame) {
    return;
  }
  const std::optional<FrameSeen> seen =
      frames_->find(HostAddress::of(answer.sender), answer.sender.port());
  if (!seen || (answer.interfaceIndex != 0 && seen->interfaceIndex != answer.interfaceIndex)) {
    return;
  }
  // Recorded before the frame is judged, so one that is turned down is not judged again until
  // lookUp() clears it.
  known.frame = seen->mac;
  if (!table_ || !known.route) {
    return;
  }
  const HostAddress host = HostAddress::of(answer.sender);
  std::vector<Neighbour> neighbours;
  if (!known.route->direct) {
    auto dump = table_->dump();
    if (!dump.ok()) {
      return;
    }
    neighbours = std::move(dump.value());
  }
  if (frameIsSenders(*known.route, host, seen->mac, neighbours)) {
    known.mac.clear();
    // setHardware() leaves the maker alone for local addresses and those not six bytes long, so
    // the old maker would stay beside the new address.
    known.vendor = {};
    setHardware(known, seen->mac);
  }
}

void Identities::setHardware(Known& known, std::span<const std::uint8_t> mac) {
  appendHardwareText(known.mac, mac);
  known.localMac = locallyAdministered(mac);
  if (!known.localMac && mac.size() == 6) {
    known.vendor = vendors_.maker(mac);
  }
}

std::optional<HardwareAddress> Identities::hardwareOf(const HostAddress& host,
                                                      unsigned interfaceIndex) {
  if (!wholeTable_) {
    auto found = table_->find(host, interfaceIndex);
    if (found.ok()) {
      return found.value();
    }
    // A kernel that can't be asked for one entry is read whole from now on.
    wholeTable_ = true;
  }
  auto neighbours = table_->dump();
  if (!neighbours.ok()) {
    return std::nullopt;
  }
  for (const Neighbour& neighbour : neighbours.value()) {
    // The interface has to match too, since the same link-local address can exist on several
    // links.
    if (neighbour.host == host && neighbour.interfaceIndex == interfaceIndex) {
      return neighbour.hardware;
    }
  }
  return std::nullopt;
}

}  // namespace ds
