// The fixture of the end-to-end tests: a lab of its own for each test, which skips with the reason
// where no lab can be made here.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expected_messages.hpp"
#include "lab_network.hpp"
#include "net/protocol.hpp"
#include "probe_watcher.hpp"
#include "process_state.hpp"
#include "tool_process.hpp"

namespace ds::e2e {

inline const std::string toolIpv4 = "198.51.100.1";
inline const std::string deviceIpv4 = "198.51.100.2";

// Whether a process ended by itself with exit status `expected`; `status` is its wait status.
inline testing::AssertionResult exitedWith(const std::optional<int>& status, int expected) {
  if (!status) {
    return testing::AssertionFailure() << "still running";
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != expected) {
    return testing::AssertionFailure()
           << "wait status " << *status << ", not exit status " << expected;
  }
  return testing::AssertionSuccess();
}

// Where answers go: the tool's reply port at `address`.
inline Address replyTo(const std::string& address, unsigned scope = 0) {
  return Address::parse(address, replyPort, scope).value();
}

// A sanitizer build: valgrind can't watch it (both want all of its memory), an address-space limit
// stops its runtime before the tool starts (it maps shadow memory of terabytes), and its resident
// size keeps growing without a leak, as the sanitizer's own records (AddressSanitizer's stand-in
// stack frames, ThreadSanitizer's event history) fill fresh pages for a long while.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

class LabTest : public testing::Test {
 protected:
  [[nodiscard]] virtual bool isolated() const { return false; }
  // The device side's hardware address; empty leaves the one the host picks.
  [[nodiscard]] virtual std::string deviceMac() const { return {}; }

  void SetUp() override {
    std::string reason = labUnavailableReason();
    if (reason.empty()) {
      lab_ = std::make_unique<LabNetwork>(isolated(), deviceMac());
      if (!lab_->ready()) {
        reason = "lab/lab could not make network namespaces here (its message is above)";
      }
    }
    if (reason.empty()) {
      return;
    }
    // CI sets this, so that end-to-end tests can't pass there by being skipped.
    if (std::getenv("DEVICE_SEARCH_REQUIRE_E2E") != nullptr) {
      FAIL() << reason;
    }
    GTEST_SKIP() << reason;
  }

  // Starts `argv` in the tool host and returns once the reply port is open there, so that answers
  // sent from then on are received.
  std::unique_ptr<ToolProcess> start(const std::vector<std::string>& argv,
                                     const Launch& launch = {}) {
    auto tool = std::make_unique<ToolProcess>(lab_->toolHost(), argv, launch);
    EXPECT_TRUE(tool->started());
    EXPECT_TRUE(waitFor([&] { return replyPortState(tool->pid()).has_value(); }, 30s))
        << "the reply port never opened";
    return tool;
  }

  std::unique_ptr<ToolProcess> startTool(const std::vector<std::string>& options = {},
                                         OutputTo outputTo = OutputTo::pipe) {
    return start(toolCommand(options), Launch{.outputTo = outputTo});
  }

  // Starts `argv` with probes_ watching the device host and waits for the first probe, which is
  // kept in firstProbe_: by then both of the tool's sockets are open.
  std::unique_ptr<ToolProcess> startProbing(const std::vector<std::string>& argv,
                                            const Launch& launch = {},
                                            std::chrono::seconds firstProbeWithin = 6s) {
    probes_.emplace(lab_->deviceHost());
    EXPECT_TRUE(probes_->bound());
    auto tool = start(argv, launch);
    firstProbe_ = probes_->next(firstProbeWithin);
    EXPECT_TRUE(firstProbe_) << "no first probe";
    return tool;
  }

  std::unique_ptr<ToolProcess> startProbingTool(const std::vector<std::string>& options = {},
                                                OutputTo outputTo = OutputTo::pipe) {
    return startProbing(toolCommand(options), Launch{.outputTo = outputTo});
  }

  static std::vector<std::string> toolCommand(const std::vector<std::string>& options) {
    std::vector<std::string> argv{DEVICE_SEARCH_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  // The tool built for the tests at short intervals: a pass of probes every 0.25 s, the slots'
  // memory given back after 0.3 s without answers. For tests that wait for passes or for that.
  static std::vector<std::string> quickToolCommand(const std::vector<std::string>& options) {
    std::vector<std::string> argv{DEVICE_SEARCH_QUICK_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  // A socket on the device host, bound to `address` and `port`.
  Fd deviceSocket(const std::string& address, std::uint16_t port, unsigned scope = 0) {
    const std::string host = isolated() ? lab_->toolHost() : lab_->deviceHost();
    const Address local = Address::parse(address, port, scope).value();
    Fd socket = socketIn(host, local.family());
    EXPECT_TRUE(bindTo(socket, local)) << address << " port " << port;
    return socket;
  }

  std::unique_ptr<LabNetwork> lab_;
  std::optional<ProbeWatcher> probes_;
  std::optional<Probe> firstProbe_;
};

}  // namespace ds::e2e
