// The probes as a device on the lab's LAN sees them: payload, destination, source and the time
// each arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/fd.hpp"

namespace ds::e2e {

struct Probe {
  std::string payload;
  bool truncated = false;
  std::string destination;  // the address it was sent to
  std::uint16_t sourcePort = 0;
  std::string sourceAddress;
  std::chrono::steady_clock::time_point at;  // when it arrived
};

class ProbeWatcher {
 public:
  // Listens on the probe port of `host`, beside any simulated device there.
  explicit ProbeWatcher(const std::string& host);
  [[nodiscard]] bool bound() const { return bound_; }

  // The next probe, or none within `timeout`.
  std::optional<Probe> next(std::chrono::seconds timeout = std::chrono::seconds(6));

 private:
  Fd socket_;
  bool bound_ = false;
};

}  // namespace ds::e2e
