#include "search/roster.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/keyed_hash.hpp"
#include "net/neighbours.hpp"
#include "text/endpoint_text.hpp"

namespace ds {

Roster::Roster(unsigned goneAfter, KnownDevices* known, std::size_t capacity,
               std::size_t payloadBytes)
    : goneAfter_(goneAfter), capacity_(capacity), payloadBytes_(payloadBytes), known_(known) {
  if (known_ != nullptr) {
    answeredKnown_.resize(known_->devices().size());
  }
}

std::string endpointOf(const Device& device) {
  if (device.host.family == AF_INET) {
    std::uint32_t address = 0;
    std::memcpy(&address, device.host.bytes.data(), sizeof address);
    return endpointText(Address::ipv4(ntohl(address), device.lastPort), device.zone);
  }
  if (device.host.family == AF_INET6) {
    return endpointText(Address::ipv6(device.host.bytes, device.lastPort, device.scope),
                        device.zone);
  }
  return endpointText(Address{}, device.zone);
}

std::size_t Roster::hashOf(const HostAddress& host, unsigned scope) {
  // The address's bytes, then the zone's.
  std::array<char, sizeof host.bytes + sizeof scope> key{};
  std::memcpy(key.data(), host.bytes.data(), host.size());
  std::memcpy(key.data() + host.size(), &scope, sizeof scope);
  return static_cast<std::size_t>(
      keyedHash(std::string_view(key.data(), host.size() + sizeof scope)));
}

DeviceChange Roster::record(const Answer& answer) {
  // A device is its address with its zone, whatever its port.
  const HostAddress host = HostAddress::of(answer.sender);
  const unsigned scope = answer.sender.scope();
  const std::size_t hash = hashOf(host, scope);
  const auto found = places_.find(hash, [&](std::size_t place) {
    return devices_[place].host == host && devices_[place].scope == scope;
  });
  if (devices_.size() >= capacity_ && !found) {
    ++untracked_;
    return DeviceChange::none;
  }
  const bool added = !found;
  const std::size_t place = found.value_or(devices_.size());
  DeviceChange change = DeviceChange::none;
  if (added) {
    Device& device = devices_.emplace_back();
    device.host = host;
    device.scope = scope;
    places_.add(hash, place, [&](std::size_t earlier) {
      return hashOf(devices_[earlier].host, devices_[earlier].scope);
    });
    appendAddressText(device.address, answer.sender.get(), answer.sender.size);
    device.zone = answer.zone;
    device.firstSeen = answer.time;
    if (known_ != nullptr) {
      const auto known = known_->find(device.address, device.zone);
      device.isNew = !known.has_value();
      if (known) {
        answeredKnown_[*known] = &device;
        known_->answered(*known);
        ++knownAnswered_;
      } else {
        ++newDevices_;
      }
    }
    ++present_;
    change = DeviceChange::appeared;
  }
  Device& device = devices_[place];
  const std::string_view payload = answer.payload.substr(0, payloadBytes_);
  if (!added) {
    if (!device.present) {
      device.present = true;
      ++present_;
      change = DeviceChange::back;
    } else if (device.lastPayload != payload ||
               (!device.mac.empty() && !answer.identity.mac.empty() &&
                answer.identity.mac != device.mac)) {
      change = DeviceChange::changed;
    }
  }
  device.interface = answer.interface;
  device.lastPort = answer.sender.port();
  ++device.answers;
  device.lastSeen = answer.time;
  device.lastPayload = payload;
  device.offSubnet = answer.offSubnet;
  device.expectedNetwork = answer.expectedNetwork;
  if (!answer.identity.mac.empty()) {
    device.mac = answer.identity.mac;
    device.vendor = answer.identity.vendor;
    device.localMac = answer.identity.localMac;
  }
  if (!answer.identity.name.empty()) {
    device.name = answer.identity.name;
  }
  device.answeredAtPass = passes_;
  last_ = place;
  return change;
}

std::size_t Roster::missing() const {
  return known_ == nullptr ? 0 : known_->devices().size() - knownAnswered_;
}

// With goneAfter_ 2, a device that last answered at pass 1 stays at pass 3 (3 - 1 = 2) and is gone
// at pass 4.
std::vector<const Device*> Roster::probed() {
  ++passes_;
  std::vector<const Device*> gone;
  for (Device& device : devices_) {
    // An answer to pass k comes while k passes have been counted; once goneAfter more passes have
    // gone by and the next is sent, it has missed goneAfter answers.
    if (device.present && passes_ - device.answeredAtPass > goneAfter_) {
      device.present = false;
      --present_;
      gone.push_back(&device);
    }
  }
  return gone;
}

void Roster::unprobed() {
  if (passes_ == 0) {
    return;
  }
  --passes_;
  // Answers that came meanwhile count for the pass before.
  for (Device& device : devices_) {
    // Taking back pass 4 turns a stamp of 4 into 3; left at 4, it would pass for an answer to the
    // next pass counted, and the device would be gone one pass late.
    device.answeredAtPass = std::min(device.answeredAtPass, passes_);
  }
}

}  // namespace ds
