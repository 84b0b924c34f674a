// What the tests see of a running program through /proc, and waiting for it to get somewhere.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ds::e2e {

using namespace std::chrono_literals;

std::string readFile(const std::string& path);

// The number after `key` in a /proc file of "key value" lines, e.g. "VmRSS:" in status.
std::optional<std::size_t> procField(pid_t pid, const std::string& file, const std::string& key);

std::size_t descriptorCount(pid_t pid);

// A UDP socket as its host's table shows it.
struct UdpSocketState {
  std::size_t queued = 0;  // bytes waiting to be received
  std::size_t drops = 0;   // datagrams the host dropped for it
};

// The socket bound to the reply port in `pid`'s network namespace, as its IPv6 table (which
// holds the tool's dual-stack socket) shows it; none where no socket is bound there.
std::optional<UdpSocketState> replyPortState(pid_t pid);

// The system call that the program's main thread, which writes the output, is blocked in; -1
// while it runs.
long blockedIn(pid_t pid);

#ifdef SYS_poll
inline constexpr long pollCall = SYS_poll;
#else
inline constexpr long pollCall = SYS_ppoll;
#endif

// Waits until `done` holds, looking every 10 ms; false where `timeout` passed first.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

}  // namespace ds::e2e
