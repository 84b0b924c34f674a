/*
 * Keeps devices in file order and finds them through an index from the hash of address and zone to
 * a position in the deque. Positions are therefore what callers hold and pass back, and they stay
 * good while devices are only added. trim() moves devices, so it rebuilds the index and makes
 * earlier positions stale; latest() decides for it which ones stay.
 */
#include "search/known_devices.hpp"

#include <algorithm>

#include "base/keyed_hash.hpp"

namespace ds {
namespace {

std::size_t hashOf(std::string_view address, std::string_view zone) {
  // The multiplication makes the two parts count differently: with a plain XOR, equal address and
  // zone texts would cancel to zero, and swapped ones would collide.
  return static_cast<std::size_t>(keyedHash(address) ^ (keyedHash(zone) * 0x9E3779B97F4A7C15U));
}

}  // namespace

std::size_t KnownDevices::hashAt(std::size_t place) const {
  return hashOf(devices_[place].address, devices_[place].zone);
}

bool KnownDevices::add(KnownDevice device) {
  if (find(device.address, device.zone)) {
    return false;
  }
  // Taken before the move below, which may empty the device's strings.
  const std::size_t hash = hashOf(device.address, device.zone);
  devices_.push_back(std::move(device));
  places_.add(hash, devices_.size() - 1, [&](std::size_t place) { return hashAt(place); });
  return true;
}

std::vector<bool> latest(std::span<const WallClock::time_point> seen,
                         WallClock::time_point forgetBefore, std::size_t capacity) {
  if (capacity == 0) {
    return std::vector<bool>(seen.size());
  }
  std::vector<WallClock::time_point> times;
  times.reserve(seen.size());
  for (const WallClock::time_point time : seen) {
    if (time >= forgetBefore) {
      times.push_back(time);
    }
  }
  // The oldest time that stays, and how many seen at just that time stay: the first ones.
  WallClock::time_point oldest = forgetBefore;
  // No real limit unless the capacity is exceeded: every device seen exactly at forgetBefore then
  // stays.
  std::size_t atOldest = seen.size();
  if (times.size() > capacity) {
    const auto over = static_cast<std::ptrdiff_t>(times.size() - capacity);
    // Times 5, 3, 3, 1 with capacity 2 give over = 2: sorted, position 2 holds 3, so oldest is 3.
    // From there on 3 occurs once, so the 5 and the first 3 stay.
    std::nth_element(times.begin(), times.begin() + over, times.end());
    oldest = times[static_cast<std::size_t>(over)];
    atOldest = static_cast<std::size_t>(std::count(times.begin() + over, times.end(), oldest));
  }
  std::vector<bool> kept(seen.size());
  for (std::size_t at = 0; at < seen.size(); ++at) {
    if (seen[at] > oldest || (seen[at] == oldest && atOldest > 0)) {
      kept[at] = true;
      atOldest -= seen[at] == oldest ? 1 : 0;
    }
  }
  return kept;
}

std::size_t KnownDevices::trim(WallClock::time_point forgetBefore, std::size_t capacity) {
  std::vector<WallClock::time_point> seen;
  seen.reserve(devices_.size());
  std::size_t remembered = 0;
  for (const KnownDevice& device : devices_) {
    seen.push_back(device.lastSeen);
    remembered += device.lastSeen >= forgetBefore ? 1 : 0;
  }
  const std::vector<bool> kept = latest(seen, forgetBefore, capacity);
  // In place: the devices kept move forward over those dropped.
  places_.clear();
  std::size_t left = 0;
  for (std::size_t at = 0; at < devices_.size(); ++at) {
    if (kept[at]) {
      // Skips moving a device onto itself, which could lose its strings.
      if (left != at) {
        devices_[left] = std::move(devices_[at]);
      }
      places_.add(hashAt(left), left, [&](std::size_t place) { return hashAt(place); });
      ++left;
    }
  }
  devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(left), devices_.end());
  devices_.shrink_to_fit();
  // Counts only those dropped for capacity: of 10 devices with 3 too old and capacity 5,
  // remembered is 7 and the result 2.
  return remembered - devices_.size();
}

// Swapping with an empty string frees the buffer, where clear() would keep its capacity.
void KnownDevices::answered(std::size_t place) { std::string().swap(devices_[place].lastAnswer); }

std::optional<std::size_t> KnownDevices::find(std::string_view address,
                                              std::string_view zone) const {
  return places_.find(hashOf(address, zone), [&](std::size_t place) {
    return devices_[place].address == address && devices_[place].zone == zone;
  });
}

}  // namespace ds
