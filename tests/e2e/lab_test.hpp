// The fixture of the end-to-end tests: a lab of its own for each test, which skips with the reason
// where no lab can be made here.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lab_network.hpp"
#include "tool_process.hpp"

namespace ds::e2e {

inline const std::string banner = "Search device, please wait (\uFFE3\u25BD \uFFE3)... \r\n\r\n";
inline const std::string toolIpv4 = "198.51.100.1";
inline const std::string deviceIpv4 = "198.51.100.2";

class LabTest : public testing::Test {
 protected:
  [[nodiscard]] virtual bool isolated() const { return false; }

  void SetUp() override {
    std::string reason = labUnavailableReason();
    if (reason.empty()) {
      lab_ = std::make_unique<LabNetwork>(isolated());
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

  std::unique_ptr<ToolProcess> startTool(OutputTo outputTo = OutputTo::pipe) {
    auto tool = std::make_unique<ToolProcess>(
        lab_->toolHost(), std::vector<std::string>{DEVICE_SEARCH_BIN}, outputTo);
    EXPECT_TRUE(tool->started());
    EXPECT_TRUE(tool->readUntilContains(banner)) << tool->output();
    return tool;
  }

  // A socket on the device host, bound to `address` and `port`.
  Fd deviceSocket(const std::string& address, std::uint16_t port, unsigned scope = 0) {
    const std::string host = isolated() ? lab_->toolHost() : lab_->deviceHost();
    const SocketAddress local = socketAddress(address, port, scope);
    Fd socket = socketIn(host, local.storage.ss_family);
    EXPECT_TRUE(bindTo(socket, local)) << address << " port " << port;
    return socket;
  }

  std::unique_ptr<LabNetwork> lab_;
};

}  // namespace ds::e2e
