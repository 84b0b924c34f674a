// Devices on the wrong subnet, on the real binary in lab hosts: a device that answers from an
// address outside the networks of the tool's interface is marked, and says which network it needs,
// as root and as an ordinary user; devices on the link's networks, and link-local ones, are not.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "json_lines.hpp"
#include "lab_test.hpp"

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

INSTANTIATE_TEST_SUITE_P(User, OffSubnet, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Nobody" : "Root");
                         });

}  // namespace
}  // namespace ds::e2e
