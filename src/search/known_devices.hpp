// The devices that earlier runs saw (--known), as the file held them when this run began. They
// stay as they were for the whole run: what this run adds comes from the roster when the file is
// written again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/answer.hpp"

namespace ds {

struct KnownDevice {
  std::string address;  // without zone or brackets, as in endpoint text
  std::string zone;
  std::string interface;
  // Hardware address, its maker and the device's name; empty where unknown.
  std::string mac;
  std::string vendor;
  std::string name;
  WallClock::time_point firstSeen;
  WallClock::time_point lastSeen;
  std::uint64_t answers = 0;
  std::string lastAnswer;
};

class KnownDevices {
 public:
  // Adds a device; false where one with its address and zone is there already.
  bool add(KnownDevice device);
  // Its place in devices(), by address and zone.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view address,
                                                std::string_view zone) const;
  // In the order of the file.
  [[nodiscard]] const std::vector<KnownDevice>& devices() const { return devices_; }

 private:
  std::vector<KnownDevice> devices_;
  std::unordered_map<std::string, std::size_t> places_;
};

}  // namespace ds
