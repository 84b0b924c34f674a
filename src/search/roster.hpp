// The devices that have answered: one per sender address and zone, with what each said last and
// whether it still answers. The summary, the device limit, the live table and the device events
// all read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/answer.hpp"

namespace ds {

struct Device {
  std::string address;  // without zone or brackets, as in endpoint text
  std::string zone;
  std::string interface;
  std::uint16_t lastPort = 0;
  std::uint64_t answers = 0;
  WallClock::time_point firstSeen;
  WallClock::time_point lastSeen;
  std::string lastPayload;
  // The endpoint text of its last answer.
  std::string endpoint;
  // Who it is, where known: see SenderIdentity.
  std::string mac;
  std::string vendor;
  bool localMac = false;
  std::string name;
  bool present = true;
  // Passes of probes sent when it last answered.
  std::uint64_t answeredAtPass = 0;
};

enum class DeviceChange {
  none,      // it answered as before
  appeared,  // its first answer
  changed,   // its answer differs from the one before
  back,      // it answers again after it was gone
  gone,      // it missed its answers
};

class Roster {
 public:
  // A device is gone once it has missed the answers to `goneAfter` passes of probes.
  explicit Roster(unsigned goneAfter) : goneAfter_(goneAfter) {}

  // Records an answer; `endpoint` is its endpoint text.
  DeviceChange record(const Answer& answer, std::string_view endpoint);
  // The device the last recorded answer came from.
  [[nodiscard]] const Device& last() const { return devices_[last_]; }
  // Gives device `at` (in the order of devices()) the name found for it.
  void name(std::size_t at, std::string_view name) { devices_[at].name = name; }

  // Counts a pass of probes; returns the devices that are gone from now on.
  std::vector<const Device*> probed();

  [[nodiscard]] std::uint64_t passes() const { return passes_; }
  [[nodiscard]] std::size_t size() const { return devices_.size(); }
  [[nodiscard]] std::size_t present() const { return present_; }
  // In the order they first answered.
  [[nodiscard]] const std::deque<Device>& devices() const { return devices_; }

 private:
  unsigned goneAfter_;
  std::uint64_t passes_ = 0;
  std::size_t present_ = 0;
  std::size_t last_ = 0;
  std::deque<Device> devices_;
  // Address bytes and zone index to place in devices_.
  std::unordered_map<std::string, std::size_t> places_;
};

}  // namespace ds
