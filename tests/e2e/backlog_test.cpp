// Answers that wait for a slow output: every one is shown or counted as lost, also when more come
// than the tool can hold and when the run ends with some still waiting; the memory they took goes
// back once the output has caught up; and names looked up for them follow a renamed interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "json_lines.hpp"
#include "lab_test.hpp"

namespace ds::e2e {
namespace {

struct Mode {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

std::string modeName(const testing::TestParamInfo<Mode>& info) { return info.param.name; }

// Answers shown and answers reported lost, counted from the text alone.
struct Tally {
  std::uint64_t shown = 0;
  std::uint64_t lost = 0;
  std::uint64_t unread = 0;
};

Tally tally(const std::string& out, const std::string& answer, bool json) {
  Tally counted;
  counted.shown = countOf(out, json ? R"("type":"answer")" : answer);
  const std::string count =
      json ? R"("count":)" : receiveFailure + "read udp " + replyListener + ": ";
  for (std::size_t at = out.find(count); at != std::string::npos; at = out.find(count, at + 1)) {
    const std::uint64_t lost = std::strtoull(out.c_str() + at + count.size(), nullptr, 10);
    counted.lost += lost;
    if (!json && out.compare(at, answersLeftUnread(lost).size(), answersLeftUnread(lost)) == 0) {
      counted.unread += lost;
    }
  }
  return counted;
}

class Backlog : public LabTest, public testing::WithParamInterface<Mode> {};

// Nobody reads the output while a burst bigger than the tool's slots and its socket's buffer
// together arrives; the reader comes back only after the deadline. What was received by then is
// all written, what the socket still held is counted, and nothing vanishes.
TEST_P(Backlog, AnswersWaitingWhenTheTimeIsUpAreShownOrCounted) {
  const bool json = !GetParam().options.empty();
  std::vector<std::string> options = GetParam().options;
  options.insert(options.end(), {"--timeout", "3"});
  auto tool = startTool(options);
  const auto startedAt = std::chrono::steady_clock::now();
  const Fd device = deviceSocket(deviceIpv4, 40000);
  const std::string payload(1000, 'b');
  constexpr std::uint64_t sent = 40000;
  std::uint64_t failed = 0;
  for (std::uint64_t i = 0; i < sent; ++i) {
    failed += sendTo(device, payload, replyTo(toolIpv4)) ? 0 : 1;
  }
  ASSERT_EQ(failed, 0U);
  if (std::chrono::steady_clock::now() - startedAt > 2s) {
    GTEST_SKIP() << "the burst was not all sent a second before the deadline";
  }
  std::this_thread::sleep_until(startedAt + 3500ms);

  tool->readUntil([](const std::string&) { return false; }, 60s);
  const auto status = tool->waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  const std::string& out = tool->output();
  const Tally counted = tally(out, answerMessage("198.51.100.2:40000", payload), json);
  std::cout << sent << " answers sent, " << counted.shown << " shown, " << counted.lost
            << " reported lost\n";
  EXPECT_EQ(counted.shown + counted.lost, sent);
  if (!json) {
    EXPECT_GT(counted.unread, 0U) << "none left in the socket: the slots were never full";
    return;
  }
  const auto records = jsonLines(out);
  ASSERT_TRUE(records && !records->empty()) << "not JSON Lines";
  const nlohmann::json& summary = records->back();
  EXPECT_EQ(summary.value("type", ""), "summary");
  EXPECT_EQ(summary.value("reason", ""), "timeout");
  EXPECT_EQ(summary.value("answers", std::uint64_t{0}), counted.shown);
  EXPECT_EQ(summary.value("dropped", std::uint64_t{0}), counted.lost);
}

INSTANTIATE_TEST_SUITE_P(Output, Backlog,
                         testing::Values(Mode{"Stream", {}}, Mode{"Json", {"--json"}}), modeName);

class Memory : public LabTest {};

// A burst that fills the slots while nobody reads: once the output has caught up and the socket
// has been quiet a while, the process is as small as before it.
TEST_F(Memory, GoesBackAfterABurst) {
  if (sanitized) {
    GTEST_SKIP() << "a sanitizer's own records keep growing the resident memory";
  }
  auto tool = start(quickToolCommand({}));
  const Fd device = deviceSocket(deviceIpv4, 40000);
  ASSERT_TRUE(sendTo(device, "warm\n", replyTo(toolIpv4)));
  ASSERT_TRUE(tool->readUntilContains(answerMessage("198.51.100.2:40000", "warm\n")));
  const auto anonymous = [&] { return procField(tool->pid(), "status", "RssAnon:").value_or(0); };
  const std::size_t before = anonymous();

  // Fewer than the slots, so that none is lost: the output must be all of them.
  const std::string payload(1024, 'm');
  std::string expected = tool->output();
  for (int i = 0; i < 15000; ++i) {
    ASSERT_TRUE(sendTo(device, payload, replyTo(toolIpv4)));
    expected += answerMessage("198.51.100.2:40000", payload);
  }
  const std::size_t peak = anonymous();
  EXPECT_TRUE(
      tool->readUntil([&](const std::string& out) { return out.size() >= expected.size(); }, 30s));
  EXPECT_TRUE(tool->output() == expected) << "not the answers sent";
  const bool back = waitFor([&] { return anonymous() <= before + 512; }, 20s);
  std::cout << "RssAnon " << before << " kB before the burst, " << peak << " kB during it, "
            << anonymous() << " kB after\n";
  EXPECT_GT(peak, before + 8192) << "kB: the burst never filled the slots";
  EXPECT_TRUE(back) << "kB still held: " << anonymous() << " against " << before << " before";
  EXPECT_FALSE(tool->waitExit(0ms));
}

// The interface an answer came in on, by its name now: renamed during the run, it shows its new
// name from the next answer on.
TEST_F(Memory, NamesOfRenamedInterfacesAreNotKept) {
  auto tool = startTool({"--json"});
  const Fd device = deviceSocket(deviceIpv4, 40000);
  ASSERT_TRUE(sendTo(device, "before\n", replyTo(toolIpv4)));
  ASSERT_TRUE(tool->readUntilContains(R"("interface":"ds0")")) << tool->output();

  const std::string host = lab_->toolHost();
  // Renamed while up where the kernel allows it (from Linux 6.2); elsewhere down, renamed, up.
  ASSERT_TRUE(LabNetwork::ip(host, {"link", "set", "ds0", "name", "ds7"}) ||
              (LabNetwork::ip(host, {"link", "set", "ds0", "down"}) &&
               LabNetwork::ip(host, {"link", "set", "ds0", "name", "ds7"}) &&
               LabNetwork::ip(host, {"link", "set", "ds7", "up"})));
  EXPECT_TRUE(waitFor([&] {
    return sendTo(device, "after\n", replyTo(toolIpv4)) &&
           tool->readUntilContains(R"("interface":"ds7")", 1, 200ms);
  }));
  tool->signal(SIGINT);
  tool->readUntil([](const std::string&) { return false; }, 10s);
  ASSERT_TRUE(tool->waitExit());
  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records && !records->empty()) << tool->output();
  const nlohmann::json& summary = records->back();
  ASSERT_EQ(summary.value("type", ""), "summary") << summary.dump();
  ASSERT_EQ(summary["devices"].size(), 1U) << summary.dump();
  EXPECT_EQ(summary["devices"][0].value("interface", ""), "ds7") << summary.dump();
}

}  // namespace
}  // namespace ds::e2e
