/*
 * Devices stay in a vector in the order added, and a map leads from address and zone to their
 * index. Nothing is ever removed, so an index stays right as the vector grows.
 */
#include "search/known_devices.hpp"

namespace ds {
namespace {

// Address text and zone; a NUL can be in neither.
std::string keyOf(std::string_view address, std::string_view zone) {
  std::string key(address);
  key += '\0';
  key += zone;
  return key;
}

}  // namespace

bool KnownDevices::add(KnownDevice device) {
  // A duplicate leaves the first entry untouched.
  if (!places_.try_emplace(keyOf(device.address, device.zone), devices_.size()).second) {
    return false;
  }
  devices_.push_back(std::move(device));
  return true;
}

std::optional<std::size_t> KnownDevices::find(std::string_view address,
                                              std::string_view zone) const {
  if (const auto place = places_.find(keyOf(address, zone)); place != places_.end()) {
    return place->second;
  }
  return std::nullopt;
}

}  // namespace ds
