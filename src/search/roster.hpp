// The devices that have answered: one per sender address and zone, with what each said last and
// whether it still answers. The summary, the device limit, the live table and the device events
// all read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/shared_text.hpp"
#include "net/answer.hpp"
#include "net/neighbours.hpp"
#include "search/known_devices.hpp"
#include "search/place_index.hpp"

namespace ds {

struct Device {
  std::string address;  // without zone or brackets, as in endpoint text
  SharedText zone;
  SharedText interface;
  std::uint16_t lastPort = 0;
  std::uint64_t answers = 0;
  WallClock::time_point firstSeen;
  WallClock::time_point lastSeen;
  std::string lastPayload;
  // Who it is, whatever its port: its host (IPv4 and IPv4-mapped alike) and its zone's index.
  HostAddress host;
  unsigned scope = 0;
  // Who it is, where known: see SenderIdentity.
  std::string mac;
  SharedText vendor;
  std::string name;
  // The networks of its interface, where its last answer came from outside them.
  SharedText expectedNetwork;
  bool localMac = false;
  // Whether its last answer came from outside the networks of its interface.
  bool offSubnet = false;
  bool present = true;
  // Passes of probes sent when it last answered.
  std::uint64_t answeredAtPass = 0;
  // Where earlier runs are known: whether this run is the first to see it.
  std::optional<bool> isNew;
};

// The endpoint text of its last answer, e.g. 198.51.100.2:9981 or [fe80::2%eth0]:9981.
std::string endpointOf(const Device& device);

enum class DeviceChange {
  none,      // it answered as before
  appeared,  // its first answer
  changed,   // its answer, or its hardware address, differs from the one before
  back,      // it answers again after it was gone
  gone,      // it missed its answers
};

// The most devices a roster follows: far more than one LAN holds, and a bound on the memory that
// senders of made-up addresses can take (a host with an IPv6 /64 has more than enough).
inline constexpr std::size_t rosterCapacity = 50000;

class Roster {
 public:
  // A device is gone once it has missed the answers to `goneAfter` passes of probes; at most
  // `capacity` devices are followed. `known`, where given, are the devices of earlier runs, and
  // must outlive the roster; a known device that answers lets its earlier answer go.
  // Of each answer, the first `payloadBytes` are kept: all of it for an output that shows
  // devices, what the known file keeps where only the files read the roster.
  explicit Roster(unsigned goneAfter, KnownDevices* known = nullptr,
                  std::size_t capacity = rosterCapacity,
                  std::size_t payloadBytes = std::string::npos);

  // Records an answer. An answer from a device beyond the capacity is only counted, and changes
  // nothing.
  DeviceChange record(const Answer& answer);
  // The device the last recorded answer came from.
  [[nodiscard]] const Device& last() const { return devices_[last_]; }
  // Gives device `at` (in the order of devices()) the name found for it.
  void name(std::size_t at, std::string_view name) { devices_[at].name = name; }

  // Counts a pass of probes, before they are sent; returns the devices that are gone from now on.
  std::vector<const Device*> probed();
  // The pass just counted sent no probe: it asked nobody, so nobody missed it.
  void unprobed();

  [[nodiscard]] std::uint64_t passes() const { return passes_; }
  [[nodiscard]] std::size_t size() const { return devices_.size(); }
  [[nodiscard]] std::size_t present() const { return present_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  // Answers from devices that found the roster full.
  [[nodiscard]] std::uint64_t untracked() const { return untracked_; }
  // In the order they first answered.
  [[nodiscard]] const std::deque<Device>& devices() const { return devices_; }

  // The devices of earlier runs; none where they are not followed.
  [[nodiscard]] const KnownDevices* known() const { return known_; }
  // The device of this run that the known device at `place` is; none while it has not answered.
  [[nodiscard]] const Device* answered(std::size_t place) const { return answeredKnown_[place]; }
  // Devices never seen before this run, and known devices that have not answered in it.
  [[nodiscard]] std::size_t newDevices() const { return newDevices_; }
  [[nodiscard]] std::size_t missing() const;
  // Whether a known device that has not answered in this run has missed as many passes as make a
  // device gone, counted from the start of the run: before that, it may simply not have had time.
  [[nodiscard]] bool missedSinceStart() const { return passes_ > goneAfter_; }

 private:
  unsigned goneAfter_;
  std::size_t capacity_;
  std::size_t payloadBytes_;
  std::uint64_t untracked_ = 0;
  KnownDevices* known_;
  // By place among the known devices.
  std::vector<const Device*> answeredKnown_;
  std::size_t knownAnswered_ = 0;
  std::size_t newDevices_ = 0;
  std::uint64_t passes_ = 0;
  std::size_t present_ = 0;
  std::size_t last_ = 0;
  static std::size_t hashOf(const HostAddress& host, unsigned scope);

  std::deque<Device> devices_;
  // By host and zone.
  PlaceIndex places_;
};

}  // namespace ds
