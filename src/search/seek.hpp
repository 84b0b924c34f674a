// The probing task: a pass of probes each interval until it is stopped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "search/inbox.hpp"
#include "search/targets.hpp"

namespace ds {

// Probes a second to targets, unless asked otherwise: about 70 kbit/s on Ethernet, and no more
// address lookups a second than a router on a far network copes with while it looks for silent
// addresses. A /24 takes 2.5 s, a /16 11 minutes.
inline constexpr unsigned defaultProbeRate = 100;

// Where each pass sends the probe.
struct ProbeRoute {
  // Named interfaces, each probed in turn; none means the host's own choice of one.
  std::vector<std::string> interfaces;
  // Every interface that can broadcast, listed again at each pass.
  bool allInterfaces = false;
  // Addresses probed one by one in each pass, evenly at `rate` a second. With any, the limited
  // broadcast goes only out of the interfaces named above.
  TargetSet targets{};
  unsigned rate = defaultProbeRate;
  // A pass over targets that takes a while tells how far it is on standard error (a terminal).
  bool progress = false;
};

// Opens the probe socket (a socket per family, with targets) and probes until `stop` is readable or
// `deadline` has come, a pass every `interval`, handing each pass and each failure to `inbox`. It
// never waits for the output. After a failed open there is nothing to send on, so it returns.
void seek(Inbox& inbox, const ProbeRoute& route, const Fd& stop,
          std::optional<std::chrono::steady_clock::time_point> deadline,
          std::chrono::milliseconds interval);

}  // namespace ds
