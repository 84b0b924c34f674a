// Devices on the wrong subnet, on the real binary in lab hosts: a device that answers from an
// address outside the networks of the tool's interface is marked, and says which network it needs,
// as root and as an ordinary user; devices on the link's networks, and link-local ones, are not.
// As root the tool reads the senders' frames: the misaddressed device's hardware address and maker
// come from them, and a sender behind a router never gets the router's.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "json_lines.hpp"
#include "lab_test.hpp"
#include "registry.hpp"

namespace ds::e2e {
namespace {

// The address a device kept from the factory, on the device host's side of the LAN.
const std::string misaddressed = "192.0.2.77";

class OffSubnet : public LabTest, public testing::WithParamInterface<bool> {
 protected:
  void addMisaddressedDevice() {
    ASSERT_TRUE(lab_->ip(lab_->deviceHost(), {"addr", "add", misaddressed + "/32", "dev", "ds1"}));
  }

  // The tool with `options`, as nobody where the test's parameter says so.
  std::unique_ptr<ToolProcess> startAs(const std::vector<std::string>& options) {
    std::vector<std::string> argv;
    if (GetParam()) {
      const std::string setpriv = programOnPath("setpriv");
      const passwd* nobody = ::getpwnam("nobody");
      if (setpriv.empty() || nobody == nullptr) {
        return nullptr;
      }
      argv = {setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
              "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    }
    const auto command = toolCommand(options);
    argv.insert(argv.end(), command.begin(), command.end());
    return start(argv);
  }
};

TEST_P(OffSubnet, JsonMarksOnlyTheMisaddressedDevice) {
  addMisaddressedDevice();
  auto tool = startAs({"--json"});
  if (!tool) {
    GTEST_SKIP() << "needs setpriv (util-linux) and a user nobody";
  }
  const unsigned lanIndex = interfaceIndexIn(lab_->deviceHost(), "ds1");
  const Fd right = deviceSocket(deviceIpv4, 40001);
  const Fd wrong = deviceSocket(misaddressed, 40002);
  const Fd v6 = deviceSocket("2001:db8::2", 40003);
  const Fd linkLocal = deviceSocket("fe80::2", 40004, lanIndex);
  ASSERT_TRUE(sendTo(right, "right\n", replyTo(toolIpv4)));
  ASSERT_TRUE(sendTo(wrong, "wrong\n", replyTo(toolIpv4)));
  ASSERT_TRUE(sendTo(v6, "v6\n", replyTo("2001:db8::1")));
  ASSERT_TRUE(sendTo(linkLocal, "link-local\n", replyTo("fe80::1", lanIndex)));
  ASSERT_TRUE(tool->readUntil([](const std::string& out) { return countOf(out, "\n") >= 4; }))
      << tool->output();
  tool->signal(SIGINT);
  EXPECT_TRUE(exitedWith(tool->waitExit(), 130));
  tool->readFor(200ms);

  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records && records->size() == 5) << tool->output();
  const nlohmann::json& devices = records->back()["devices"];
  ASSERT_EQ(devices.size(), 4U) << records->back().dump();
  for (std::size_t at = 0; at < 4; ++at) {
    const nlohmann::json& answer = records->at(at);
    const nlohmann::json& device = devices[at];
    if (answer.value("address", "") == misaddressed) {
      EXPECT_EQ(answer.value("off_subnet", false), true) << answer.dump();
      EXPECT_EQ(device.value("off_subnet", false), true) << device.dump();
      EXPECT_EQ(device.value("expected_network", ""), "198.51.100.0/24") << device.dump();
      EXPECT_FALSE(answer.contains("expected_network")) << answer.dump();
      continue;
    }
    for (const nlohmann::json* record : {&answer, &device}) {
      EXPECT_FALSE(record->contains("off_subnet") || record->contains("expected_network"))
          << record->dump();
    }
  }
}

TEST_P(OffSubnet, LinesWithMacMarkIt) {
  addMisaddressedDevice();
  auto tool = startAs({"--mac"});
  if (!tool) {
    GTEST_SKIP() << "needs setpriv (util-linux) and a user nobody";
  }
  const Fd wrong = deviceSocket(misaddressed, 40002);
  ASSERT_TRUE(sendTo(wrong, "wrong\n", replyTo(toolIpv4)));
  // The mark follows whatever the neighbour table says of the sender.
  const std::string end = " off_subnet | wrong\\x0A\n";
  EXPECT_TRUE(tool->readUntil([&](const std::string& out) { return out.ends_with(end); }))
      << tool->output();
  tool->readFor(200ms);
  const std::string out = tool->output();
  EXPECT_TRUE(out.starts_with("<192.0.2.77:40002>") && out.ends_with(end) &&
              countOf(out, "\n") == 1)
      << out;
}

TEST_P(OffSubnet, TheDefaultStreamIsUnchanged) {
  addMisaddressedDevice();
  auto tool = startAs({});
  if (!tool) {
    GTEST_SKIP() << "needs setpriv (util-linux) and a user nobody";
  }
  const Fd wrong = deviceSocket(misaddressed, 40002);
  ASSERT_TRUE(sendTo(wrong, "wrong\n", replyTo(toolIpv4)));
  const std::string line = banner + "<192.0.2.77:40002> | wrong\n";
  EXPECT_TRUE(tool->readUntil([&](const std::string& out) { return out.size() >= line.size(); }));
  tool->readFor(200ms);
  EXPECT_EQ(tool->output(), line);
}

// The tool host's routes: the lab's own default route on the link, with 203.0.113.0/24 through the
// device host, whose hardware address the tool host knows, so that the device host is the router
// of 203.0.113.10's frames; or a site's default route through a router the host knows, where the
// misaddressed device is the only sender (its frames carry the device host's address, and a
// frame whose source is another neighbour's address is never taken as the sender's: the entries
// the lab pins for the device host's own addresses go, so that only the router is known).
struct WayOut {
  const char* name;
  std::vector<std::vector<std::string>> commands;
};

void PrintTo(const WayOut& wayOut, std::ostream* out) { *out << wayOut.name; }

// A made-up address in a real maker's block of the registry.
const std::string deviceHardware = "00:1a:7c:42:00:77";

class FrameSender : public LabTest, public testing::WithParamInterface<WayOut> {
 protected:
  [[nodiscard]] std::string deviceMac() const override { return deviceHardware; }

  // The misaddressed device, and 203.0.113.10, both on the device host.
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    const std::string tool = lab_->toolHost();
    const std::string device = lab_->deviceHost();
    ASSERT_TRUE(lab_->ip(device, {"addr", "add", misaddressed + "/32", "dev", "ds1"}));
    ASSERT_TRUE(lab_->ip(device, {"addr", "add", "203.0.113.10/32", "dev", "ds1"}));
    for (const auto& command : GetParam().commands) {
      ASSERT_TRUE(lab_->ip(tool, command));
    }
  }
};

TEST_P(FrameSender, TheMisaddressedDeviceHasItsOwnAddressAndTheRoutedOneNone) {
  auto tool = startTool({"--json"});
  const Fd wrong = deviceSocket(misaddressed, 40002);
  const bool withRouted = std::string(GetParam().name) == "OnTheLink";
  const Fd routed = deviceSocket("203.0.113.10", 40004);
  // A frame read after its answer was shown fills in a later answer: frames are read a block at a
  // time, some milliseconds after they came, so answers go on until one carries the address, each
  // pair once the one before is shown (for at most 20 s).
  const auto carriesIt = [](const std::string& out) {
    return out.find("\"mac\":\"" + deviceHardware + "\"") != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (std::size_t pairs = 1;
       !carriesIt(tool->output()) && std::chrono::steady_clock::now() < until; ++pairs) {
    ASSERT_TRUE(sendTo(wrong, "wrong\n", replyTo(toolIpv4)));
    ASSERT_TRUE(!withRouted || sendTo(routed, "routed\n", replyTo(toolIpv4)));
    ASSERT_TRUE(tool->readUntil([&](const std::string& out) {
      return countOf(out, "\n") >= (withRouted ? 2 : 1) * pairs;
    })) << tool->output();
  }
  tool->signal(SIGINT);
  EXPECT_TRUE(exitedWith(tool->waitExit(), 130));
  tool->readFor(200ms);

  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records && records->size() >= 2) << tool->output();
  const std::string maker = registryMaker("001A7C");
  ASSERT_FALSE(maker.empty()) << "the registry has no maker for 00:1a:7c";
  const nlohmann::json* lastWrong = nullptr;
  for (std::size_t at = 0; at + 1 < records->size(); ++at) {
    const nlohmann::json& answer = records->at(at);
    if (answer.value("address", "") == "203.0.113.10") {
      EXPECT_FALSE(answer.contains("mac") || answer.contains("vendor")) << answer.dump();
    } else {
      lastWrong = &answer;
    }
  }
  ASSERT_NE(lastWrong, nullptr);
  for (const nlohmann::json& record : {*lastWrong, records->back()["devices"][0]}) {
    EXPECT_EQ(record.value("address", ""), misaddressed) << record.dump();
    EXPECT_EQ(record.value("mac", ""), deviceHardware) << record.dump();
    EXPECT_EQ(record.value("vendor", ""), maker) << record.dump();
    EXPECT_EQ(record.value("off_subnet", false), true) << record.dump();
  }
  if (withRouted) {
    const nlohmann::json& routedDevice = records->back()["devices"][1];
    EXPECT_EQ(routedDevice.value("address", ""), "203.0.113.10");
    EXPECT_FALSE(routedDevice.contains("mac") || routedDevice.contains("vendor"))
        << routedDevice.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Root, FrameSender,
    testing::Values(WayOut{"OnTheLink",
                           {{"route", "add", "203.0.113.0/24", "via", deviceIpv4, "dev", "ds0"},
                            {"neigh", "replace", deviceIpv4, "lladdr", deviceHardware, "dev", "ds0",
                             "nud", "permanent"}}},
                    WayOut{"ThroughARouter",
                           {{"neigh", "flush", "dev", "ds0", "nud", "all"},
                            {"route", "replace", "default", "via", "198.51.100.254", "dev", "ds0"},
                            {"neigh", "replace", "198.51.100.254", "lladdr", "00:1a:7c:00:00:fe",
                             "dev", "ds0", "nud", "permanent"}}}),
    [](const testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(User, OffSubnet, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Nobody" : "Root");
                         });

}  // namespace
}  // namespace ds::e2e
