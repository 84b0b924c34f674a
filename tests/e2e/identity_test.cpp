// Who answered, on the real binary in lab hosts: the device side's hardware address and the maker
// the IEEE registry names for it, in answers and the summary, over IPv4 and link-local IPv6; none
// for a sender behind a router; names from the tool host's hosts file with --resolve, and only
// with it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "json_lines.hpp"
#include "lab_test.hpp"
#include "registry.hpp"

namespace ds::e2e {
namespace {

struct MacCase {
  const char* name;
  const char* mac;
  // The maker's registry prefix; none for a locally administered address.
  const char* prefix;
};

void PrintTo(const MacCase& mac, std::ostream* out) { *out << mac.name; }

class Identity : public LabTest, public testing::WithParamInterface<MacCase> {
 protected:
  [[nodiscard]] std::string deviceMac() const override { return GetParam().mac; }

  // What the device's records must say: its address and the maker, or that it has none.
  testing::AssertionResult isTheDevice(const nlohmann::json& record) const {
    const std::string maker = GetParam().prefix != nullptr ? registryMaker(GetParam().prefix) : "";
    const bool local = GetParam().prefix == nullptr;
    const bool same =
        record.value("mac", "") == GetParam().mac && record.value("vendor", "") == maker &&
        record.contains("vendor") == !maker.empty() && record.value("mac_local", false) == local;
    if (same) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << record.dump() << "\nnot " << GetParam().mac << " by '" << maker << "'";
  }

  // 203.0.113.10 on the device host, reached from the tool host through 198.51.100.2, whose
  // hardware address the tool host knows; and a leftover entry for 203.0.113.10 itself, as a
  // neighbour table may hold, with another address.
  void addRoutedSender() {
    ASSERT_TRUE(lab_->ip(lab_->deviceHost(), {"addr", "add", "203.0.113.10/32", "dev", "ds1"}));
    ASSERT_TRUE(lab_->ip(lab_->toolHost(),
                         {"route", "add", "203.0.113.0/24", "via", deviceIpv4, "dev", "ds0"}));
    ASSERT_TRUE(
        lab_->ip(lab_->toolHost(), {"neigh", "add", "203.0.113.10", "lladdr", "00:1a:7c:99:99:99",
                                    "dev", "ds0", "nud", "permanent"}));
  }
};

TEST_P(Identity, AnswersAndTheSummaryCarryTheDevicesAddressAndMaker) {
  auto tool = startTool({"--json"});
  addRoutedSender();
  const unsigned lanIndex = interfaceIndexIn(lab_->deviceHost(), "ds1");
  const Fd v4 = deviceSocket(deviceIpv4, 40001);
  const Fd linkLocal = deviceSocket("fe80::2", 40002, lanIndex);
  const Fd v6 = deviceSocket("2001:db8::2", 40003);
  const Fd routed = deviceSocket("203.0.113.10", 40004);
  ASSERT_TRUE(sendTo(v4, "v4\n", replyTo(toolIpv4)));
  ASSERT_TRUE(sendTo(linkLocal, "link-local\n", replyTo("fe80::1", lanIndex)));
  ASSERT_TRUE(sendTo(v6, "v6\n", replyTo("2001:db8::1")));
  ASSERT_TRUE(sendTo(routed, "routed\n", replyTo(toolIpv4)));
  ASSERT_TRUE(tool->readUntil([](const std::string& out) { return countOf(out, "\n") >= 4; }))
      << tool->output();
  tool->signal(SIGINT);
  const auto status = tool->waitExit();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 130);
  tool->readFor(200ms);

  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records && records->size() == 5) << tool->output();
  const nlohmann::json& summary = records->back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  ASSERT_EQ(summary["devices"].size(), 4U) << summary.dump();
  for (std::size_t at = 0; at < 4; ++at) {
    const nlohmann::json& answer = records->at(at);
    const nlohmann::json& device = summary["devices"][at];
    EXPECT_EQ(answer.value("address", ""), device.value("address", ""));
    if (answer.value("address", "") == "203.0.113.10") {
      // Behind a router: neither the router's address nor the leftover entry's.
      for (const nlohmann::json* record : {&answer, &device}) {
        EXPECT_FALSE(record->contains("mac") || record->contains("vendor") ||
                     record->contains("mac_local"))
            << record->dump();
      }
      continue;
    }
    EXPECT_TRUE(isTheDevice(answer));
    EXPECT_TRUE(isTheDevice(device));
  }
}

TEST_P(Identity, ANewHardwareAddressIsAChangedEventAndInTheSummary) {
  auto tool = startTool({"--watch", "--json"});
  const Fd device = deviceSocket(deviceIpv4, 40000);
  ASSERT_TRUE(sendTo(device, "same\n", replyTo(toolIpv4)));
  ASSERT_TRUE(tool->readUntilContains(R"("type":"appeared")")) << tool->output();
  // Another device took the address: its frames carry its own hardware address, and the tool
  // host's neighbour entry names it.
  const std::string replaced = "00:1a:7c:42:00:99";
  ASSERT_TRUE(lab_->ip(lab_->deviceHost(), {"link", "set", "ds1", "address", replaced}));
  ASSERT_TRUE(lab_->ip(lab_->toolHost(), {"neigh", "replace", deviceIpv4, "lladdr", replaced, "dev",
                                          "ds0", "nud", "permanent"}));
  // It is looked up again 10 s after the first answer.
  const auto until = std::chrono::steady_clock::now() + 20s;
  bool changed = false;
  while (!changed && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(sendTo(device, "same\n", replyTo(toolIpv4)));
    changed = tool->readUntil(
        [](const std::string& out) { return countOf(out, R"("type":"changed")") > 0; }, 500ms);
  }
  ASSERT_TRUE(changed) << tool->output();
  tool->signal(SIGINT);
  ASSERT_TRUE(exitedWith(tool->waitExit(), 130));
  tool->readFor(200ms);

  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records && records->size() >= 3) << tool->output();
  std::size_t events = 0;
  for (const nlohmann::json& record : *records) {
    if (record.value("type", "") == "changed") {
      ++events;
      EXPECT_EQ(record.value("mac", ""), replaced) << record.dump();
      EXPECT_EQ(record.value("payload", ""), "same\n") << record.dump();
    }
  }
  EXPECT_EQ(events, 1U) << tool->output();
  const nlohmann::json& summary = records->back();
  ASSERT_EQ(summary["devices"].size(), 1U) << summary.dump();
  EXPECT_EQ(summary["devices"][0].value("mac", ""), replaced) << summary.dump();
}

TEST_P(Identity, LinesShowThemWithMac) {
  auto tool = startTool({"--mac"});
  const Fd device = deviceSocket(deviceIpv4, 40000);
  ASSERT_TRUE(sendTo(device, "hi\n", replyTo(toolIpv4)));
  std::string fields = std::string(" mac=") + GetParam().mac;
  if (GetParam().prefix == nullptr) {
    fields += " local";
  } else if (const std::string maker = registryMaker(GetParam().prefix); !maker.empty()) {
    fields += " vendor=\"" + maker + "\"";
  }
  const std::string line = "<198.51.100.2:40000>" + fields + " | hi\\x0A\n";
  EXPECT_TRUE(tool->readUntil([&](const std::string& out) { return out.size() >= line.size(); }));
  tool->readFor(200ms);
  EXPECT_EQ(tool->output(), line);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceMac, Identity,
    testing::Values(MacCase{"Universal", "00:1a:7c:42:00:01", "001A7C"},
                    MacCase{"LocallyAdministered", "02:00:5e:10:00:01", nullptr}),
    [](const testing::TestParamInfo<MacCase>& info) { return std::string(info.param.name); });

// A file of the test's own, removed when it goes.
class ScratchFile {
 public:
  ScratchFile(const std::string& what, const std::string& text)
      : path_("/tmp/device-search-" + what + "-" + std::to_string(::getpid())) {
    std::ofstream(path_) << text;
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { ::unlink(path_.c_str()); }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Names : public LabTest, public testing::WithParamInterface<bool> {};

TEST_P(Names, ComeFromTheHostsFileOnlyWithResolve) {
  const bool resolve = GetParam();
  const ScratchFile hosts("hosts",
                          "127.0.0.1 localhost\n198.51.100.2 hall-camera.lab\n"
                          "2001:db8::2 roof-sensor.lab\n");
  // Any query beyond the hosts file stays on the lab host's loopback.
  const ScratchFile resolver("resolv.conf", "nameserver 127.0.0.1\n");
  std::vector<std::string> options{"--json"};
  if (resolve) {
    options.emplace_back("--resolve");
  }
  auto tool = start(
      toolCommand(options),
      Launch{.bindMounts = {{hosts.path(), "/etc/hosts"}, {resolver.path(), "/etc/resolv.conf"}}});
  const Fd v4 = deviceSocket(deviceIpv4, 40001);
  const Fd v6 = deviceSocket("2001:db8::2", 40002);
  ASSERT_TRUE(sendTo(v4, "v4\n", replyTo(toolIpv4)));
  ASSERT_TRUE(sendTo(v6, "v6\n", replyTo("2001:db8::1")));
  ASSERT_TRUE(tool->readUntil([](const std::string& out) { return countOf(out, "\n") >= 2; }))
      << tool->output();
  tool->signal(SIGTERM);
  const auto status = tool->waitExit();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 143);
  tool->readFor(200ms);

  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records && records->size() == 3) << tool->output();
  const nlohmann::json& devices = records->back()["devices"];
  ASSERT_EQ(devices.size(), 2U) << records->back().dump();
  if (resolve) {
    EXPECT_EQ(devices[0].value("name", ""), "hall-camera.lab") << devices.dump();
    EXPECT_EQ(devices[1].value("name", ""), "roof-sensor.lab") << devices.dump();
  } else {
    EXPECT_EQ(countOf(tool->output(), "\"name\""), 0U) << tool->output();
  }
}

INSTANTIATE_TEST_SUITE_P(Option, Names, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Resolve" : "WithoutResolve");
                         });

}  // namespace
}  // namespace ds::e2e
