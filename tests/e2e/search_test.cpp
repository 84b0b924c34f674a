// The real device-search binary against real sockets in private lab hosts, byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "lab_network.hpp"
#include "lab_test.hpp"
#include "probe_watcher.hpp"
#include "tool_process.hpp"

namespace ds::e2e {
namespace {

using namespace std::string_literals;
// Runs the built tool as a separate process, sends it UDP answers from sockets in the lab, and
// compares what it prints with a string assembled alongside. Most tests begin with the banner as
// the expected text and let answerAndRead send each payload, extend that text and wait for the
// output to reach its length. Tests that need the probe's source port or timing start the tool
// through startProbing or startProbingTool and check firstProbe_ before using it. The comparison
// takes in the whole output, so a stray or repeated message fails a test just as a missing one
// does.
class Search : public LabTest {};

class SearchWithoutRoute : public LabTest {
 protected:
  // The test on this fixture expects noRoute right after the banner, and exchanges answers over
  // loopback addresses only.
  [[nodiscard]] bool isolated() const override { return true; }
};

// Sends each payload and waits until the tool has shown all it should by then.
void answerAndRead(ToolProcess& tool, std::string& expected, const Fd& from, const Address& to,
                   const std::vector<std::string>& payloads, const std::string& shownFor,
                   bool oversized = false) {
  for (const std::string& payload : payloads) {
    // A fatal assertion returns from this helper only; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(sendTo(from, payload, to));
    expected += oversized ? shownFor : shownFor + payload;
    // Waits on length, not content, so wrong bytes of the right length end the wait and are left
    // for the caller's comparison. Waiting before the next send also fixes the order of answers
    // from different sockets.
    tool.readUntil([&](const std::string& out) { return out.size() >= expected.size(); });
  }
}

TEST_F(Search, BroadcastsTheProbeEveryTwoSecondsAndShowsEverySenderExactly) {
  auto tool = startProbingTool();
  ASSERT_TRUE(firstProbe_);
  const Probe& first = *firstProbe_;

  const Fd v4 = deviceSocket(deviceIpv4, 40001);
  const Fd v6 = deviceSocket("2001:db8::2", 40002);
  const unsigned lanIndex = interfaceIndexIn(lab_->deviceHost(), "ds1");
  // A link-local address needs an interface to be complete. The index is that of ds1 on the device
  // host, while the expected text names ds0, the interface on the tool's side.
  const Fd linkLocal = deviceSocket("fe80::2", 40003, lanIndex);
  std::string expected = banner;
  answerAndRead(*tool, expected, v4, replyTo(toolIpv4), {"printer-3 ready\n"},
                "<198.51.100.2:40001> | ");
  answerAndRead(*tool, expected, v6, replyTo("2001:db8::1"), {"v6 here"},
                "<[2001:db8::2]:40002> | ");
  answerAndRead(*tool, expected, linkLocal, replyTo("fe80::1", lanIndex), {"link-local"},
                "<[fe80::2%ds0]:40003> | ");
  // The same sender again is shown again: nothing is merged.
  answerAndRead(*tool, expected, v4, replyTo(toolIpv4), {"again"}, "<198.51.100.2:40001> | ");

  // Probing goes on after answers, from the same socket, about every two seconds.
  std::vector<Probe> probes{first};
  for (int i = 0; i < 2; ++i) {
    const auto probe = probes_->next();
    ASSERT_TRUE(probe) << "probe " << i + 2 << " never came";
    probes.push_back(*probe);
  }
  for (std::size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE("probe " + std::to_string(i + 1));
    EXPECT_EQ(probes[i].payload, "Vantrell seek");
    EXPECT_FALSE(probes[i].truncated);
    EXPECT_EQ(probes[i].destination, "255.255.255.255");
    EXPECT_EQ(probes[i].sourceAddress, toolIpv4);
    EXPECT_EQ(probes[i].sourcePort, first.sourcePort);
    if (i > 0) {
      const auto gap = probes[i].at - probes[i - 1].at;
      // Loose bounds around two seconds leave room for a busy machine: a gap of 2.3 s passes, one
      // of 4.1 s does not.
      EXPECT_GT(gap, 1500ms);
      EXPECT_LT(gap, 4000ms);
    }
  }
  // readUntil stops once enough bytes are there, so this extra read gives surplus output time to
  // show up.
  tool->readFor(100ms);
  EXPECT_EQ(tool->output(), expected);
}

TEST_F(Search, ShowsEveryPayloadByteForByteAndReportsOversizedOnesWithoutStopping) {
  auto tool = startProbingTool();
  ASSERT_TRUE(firstProbe_);

  const Fd device = deviceSocket(deviceIpv4, 40000);
  // Nothing is read from the probe socket: an answer sent back to it is never shown.
  ASSERT_TRUE(sendTo(device, "to the probe port",
                     Address::parse(toolIpv4, firstProbe_->sourcePort).value()));

  const Address tool4 = replyTo(toolIpv4);
  const std::string shown = "<198.51.100.2:40000> | ";
  std::string expected = banner;
  // An empty payload must still show its sender. The s suffix keeps all five bytes of the NUL
  // case, which a plain literal would cut to nothing. 1024 bytes is the largest size shown whole.
  answerAndRead(*tool, expected, device, tool4,
                {"", "plain", "\0nul\0"s, "\xFF\xFE not utf-8 \xC0\xAF", "\x1B[2J\rline\r\n",
                 std::string(1024, 'x')},
                shown);
  // One byte over the limit, then the largest UDP payload over IPv4: 65535 - 20 - 8 = 65507.
  answerAndRead(*tool, expected, device, tool4, {std::string(1025, 'y'), std::string(65507, 'z')},
                tooLong, true);
  answerAndRead(*tool, expected, device, tool4, {"still here"}, shown);
  tool->readFor(200ms);
  EXPECT_EQ(tool->output(), expected);
  EXPECT_FALSE(tool->waitExit(0ms));
}

TEST_F(Search, ASecondCopyReportsThePortInUseAndExitsWithStatus1) {
  auto first = startTool();
  ToolProcess second(lab_->toolHost(), {DEVICE_SEARCH_BIN});
  const auto status = second.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  second.readFor(100ms);
  EXPECT_EQ(second.output(), portInUse);
  EXPECT_FALSE(first->waitExit(0ms));
}

TEST_F(Search, ReportsEachFailedSendAndProbesAgainWhenTheNetworkIsBack) {
  auto tool = startProbing(quickToolCommand({}));
  ASSERT_TRUE(firstProbe_);

  // The tool host loses the address its probe socket sends from.
  ASSERT_TRUE(lab_->ip(lab_->toolHost(), {"addr", "del", "198.51.100.1/24", "dev", "ds0"}));
  // The message holds the first probe's port, so a match also shows that the same socket is still
  // in use.
  const std::string failure = probeNotSent(
      "198.51.100.1:" + std::to_string(firstProbe_->sourcePort), "Network is unreachable");
  EXPECT_TRUE(tool->readUntilContains(failure, 2)) << tool->output();
  // One for each pass, and nothing else.
  const std::string& out = tool->output();
  EXPECT_EQ(out.substr(0, banner.size()), banner);
  // With two failures the size must be the banner plus twice the message; any other byte breaks
  // the sum.
  EXPECT_EQ(banner.size() + countOf(out, failure) * failure.size(), out.size()) << out;

  ASSERT_TRUE(lab_->ip(lab_->toolHost(), {"addr", "add", "198.51.100.1/24", "dev", "ds0"}));
  const auto again = probes_->next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->payload, "Vantrell seek");
  EXPECT_EQ(again->sourcePort, firstProbe_->sourcePort);
}

TEST_F(Search, AClosedOutputPipeEndsTheTool) {
  auto tool = startTool();
  tool->closeOutput();
  const Fd device = deviceSocket(deviceIpv4, 40000);
  std::optional<int> status;
  // A missing reader is noticed only on a write, so answers keep coming to cause one, for about 5
  // s at most (50 waits of 100 ms).
  for (int i = 0; i < 50 && !status; ++i) {
    ASSERT_TRUE(sendTo(device, "anyone?", replyTo(toolIpv4)));
    status = tool->waitExit(100ms);
  }
  ASSERT_TRUE(status) << "still running after its reader went away";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << *status;
}

TEST_F(Search, OnATerminalPayloadsCannotActOnIt) {
  auto tool = startTool({}, OutputTo::terminal);
  const Fd device = deviceSocket(deviceIpv4, 40000);
  ASSERT_TRUE(
      sendTo(device, "\x1B]0;owned\x07ok\rfake\\\xC2\x9B\xE2\x9C\x93\r\n", replyTo(toolIpv4)));
  // In the raw string the escapes are literal text: byte 1B becomes the four characters \x1B, and
  // the payload's own backslash is doubled to stay distinct from them. C2 9B is valid UTF-8 but
  // encodes a control character, so it is escaped too, while the check mark passes unchanged.
  const std::string expected = banner +
                               R"(<198.51.100.2:40000> | \x1B]0;owned\x07ok\x0Dfake\\\xC2\x9B)"
                               "\u2713\r\n";
  tool->readUntil([&](const std::string& out) { return out.size() >= expected.size(); });
  EXPECT_EQ(tool->output(), expected);
}

TEST_F(Search, TheSimulatedDeviceAnswersEveryProbe) {
  auto tool = startTool();
  ToolProcess device(lab_->deviceHost(), {DEVICE_SIM_BIN, "--answer", "sim\n", "--to",
                                          "2001:db8::1", "--from", "2001:db8::2"});
  EXPECT_TRUE(tool->readUntilContains("> | sim\n", 2)) << tool->output();
  // The simulator is given no source port, so the comparison stops just before it.
  EXPECT_TRUE(tool->output().starts_with(banner + "<[2001:db8::2]:")) << tool->output();
}

TEST_F(SearchWithoutRoute, ReportsTheFailedOpenOnceAndKeepsShowingAnswers) {
  auto tool = startTool();
  EXPECT_TRUE(tool->readUntilContains(noRoute));

  std::string expected = banner + noRoute;
  const Fd v4 = deviceSocket("127.0.0.1", 40000);
  answerAndRead(*tool, expected, v4, replyTo("127.0.0.1"), {"local"}, "<127.0.0.1:40000> | ");
  const Fd v6 = deviceSocket("::1", 40001);
  answerAndRead(*tool, expected, v6, replyTo("::1"), {"local 6"}, "<[::1]:40001> | ");
  // Longer than the two-second probe interval, so another pass falls within it and a repeated
  // noRoute would show.
  tool->readFor(2500ms);
  EXPECT_EQ(tool->output(), expected);
}

}  // namespace
}  // namespace ds::e2e
