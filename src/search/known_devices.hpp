// The devices that earlier runs saw (--known), as the file held them when this run began. They
// stay as they were for the whole run: what this run adds comes from the roster when the file is
// written again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_text.hpp"
#include "net/answer.hpp"
#include "search/place_index.hpp"

namespace ds {

// The most devices the known file keeps, those seen last: the roster's bound, so that senders of
// made-up addresses can't make the file, or the memory that holds it, grow run after run.
inline constexpr std::size_t knownCapacity = 50000;
// The most bytes of a device's last answer that the file keeps.
inline constexpr std::size_t keptAnswerBytes = 256;

struct KnownDevice {
  std::string address;  // without zone or brackets, as in endpoint text
  SharedText zone;
  SharedText interface;
  // Hardware address, its maker and the device's name; empty where unknown.
  std::string mac;
  SharedText vendor;
  std::string name;
  // Where its last answer came from outside the networks of its interface: those networks.
  SharedText expectedNetwork;
  bool offSubnet = false;
  WallClock::time_point firstSeen;
  WallClock::time_point lastSeen;
  std::uint64_t answers = 0;
  std::string lastAnswer;
};

// Which of the devices last seen at `seen` stay: none seen before `forgetBefore`, and of the rest
// the `capacity` seen last (of those seen at the same time, the first).
std::vector<bool> latest(std::span<const WallClock::time_point> seen,
                         WallClock::time_point forgetBefore, std::size_t capacity);

class KnownDevices {
 public:
  // Adds a device; false where one with its address and zone is there already.
  bool add(KnownDevice device);
  // Its place in devices(), by address and zone.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view address,
                                                std::string_view zone) const;
  // In the order of the file. A deque: a file of many devices is read without a moment in which
  // it stands twice in memory, as a vector's growth would make it.
  [[nodiscard]] const std::deque<KnownDevice>& devices() const { return devices_; }
  [[nodiscard]] std::size_t size() const { return devices_.size(); }

  // Drops the devices last seen before `forgetBefore`, then all but the `capacity` seen last
  // (the order of the rest stays); returns how many went for the second reason.
  std::size_t trim(WallClock::time_point forgetBefore, std::size_t capacity);

  // The device at `place` answered in this run, which holds its last answer from now on: the
  // earlier one is let go.
  void answered(std::size_t place);

 private:
  [[nodiscard]] std::size_t hashAt(std::size_t place) const;

  std::deque<KnownDevice> devices_;
  // By address and zone.
  PlaceIndex places_;
};

}  // namespace ds
