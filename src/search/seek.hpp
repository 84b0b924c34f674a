// The probing task: broadcasts the probe every probeInterval until it is stopped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "search/inbox.hpp"

namespace ds {

// Where each pass sends the probe.
struct ProbeRoute {
  // Named interfaces, each probed in turn; none means the host's own choice of one.
  std::vector<std::string> interfaces;
  // Every interface that can broadcast, listed again at each pass.
  bool allInterfaces = false;
};

// Opens the probe socket and probes until `stop` is readable or `deadline` has come, handing each
// pass and each failure to `inbox`. It never waits for the output. After a failed open there is
// nothing to send on, so it returns.
void seek(Inbox& inbox, const ProbeRoute& route, const Fd& stop,
          std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace ds
