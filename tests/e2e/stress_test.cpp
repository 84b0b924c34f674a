// The real binary under load and faults: thousands of random answers, a stalled or a full output,
// many answers against its descriptors, and a run under valgrind. Every output is compared byte for
// byte; nothing here measures speed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lab_test.hpp"
#include "net/protocol.hpp"
#include "probe_watcher.hpp"
#include "text/terminal_text.hpp"

namespace ds::e2e {

// How an output reads in the names of the tests that take it.
static void PrintTo(OutputTo outputTo, std::ostream* out) {
  *out << (outputTo == OutputTo::pipe              ? "Pipe"
           : outputTo == OutputTo::nonBlockingPipe ? "NonBlockingPipe"
                                                   : "Terminal");
}

namespace {

// The longest UDP payloads: 65535 less the IPv4 and UDP headers, and less the UDP header over
// IPv6, whose header is not counted in its payload length.
constexpr std::size_t ipv4Limit = 65507;
constexpr std::size_t ipv6Limit = 65527;

// Equal bytes, or where they first differ, shown escaped and short enough to read.
testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  const auto at = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
      actual.begin());
  const auto excerpt = [&](const std::string& text) {
    std::string shown;
    appendTerminalSafe(shown, std::string_view(text).substr(at, 80));
    return shown;
  };
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were due; first difference at "
         << at << ":\n  got:      " << excerpt(actual) << "\n  expected: " << excerpt(expected);
}

// The lab's veth hands each packet to the backlog of the CPU that sent it, so sends from more
// than one CPU may arrive out of order; from one they arrive as sent.
class OnOneCpu {
 public:
  OnOneCpu() {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(::sched_getcpu()), &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;
  ~OnOneCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_{};
};

// Answers from the device host's three kinds of sender, with random bytes, together with the exact
// output they must give: each one shown whole, or its oversized message in its place.
class Answers {
 public:
  enum From : std::size_t { ipv4, ipv6, linkLocal };

  Answers(const LabNetwork& lab, std::uint32_t seed) : random_(seed), pool_(2 * ipv6Limit, '\0') {
    std::cout << "random seed " << seed << '\n';
    std::uniform_int_distribution<int> byte(0, 255);
    std::ranges::generate(pool_, [&] { return static_cast<char>(byte(random_)); });
    const unsigned lanIndex = interfaceIndexIn(lab.deviceHost(), "ds1");
    add(lab, Address::parse(deviceIpv4, 40001).value(), Address::parse(toolIpv4, replyPort).value(),
        "<198.51.100.2:40001> | ", ipv4Limit);
    add(lab, Address::parse("2001:db8::2", 40002).value(),
        Address::parse("2001:db8::1", replyPort).value(), "<[2001:db8::2]:40002> | ", ipv6Limit);
    add(lab, Address::parse("fe80::2", 40003, lanIndex).value(),
        Address::parse("fe80::1", replyPort, lanIndex).value(), "<[fe80::2%ds0]:40003> | ",
        ipv6Limit);
  }

  [[nodiscard]] const std::string& expected() const { return expected_; }
  [[nodiscard]] std::size_t sent() const { return sent_; }
  [[nodiscard]] std::size_t limit(From from) const { return senders_[from].limit; }

  // One answer of `size` random bytes.
  void send(From from, std::size_t size) {
    const Sender& sender = senders_[from];
    const std::string_view payload =
        std::string_view(pool_).substr(pick(0, pool_.size() - size), size);
    EXPECT_TRUE(sendTo(sender.socket, payload, sender.tool)) << size << " bytes";
    expected_ += size > maxAnswerSize ? tooLong : sender.shown + std::string(payload);
    ++sent_;
  }

  // `count` answers from random senders, of random sizes up to `most` bytes or the sender's limit.
  // Past the tool's buffer size, sizes take in the bounds on both sides of it and the limit.
  void sendRandom(std::size_t count, std::size_t most) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto from = static_cast<From>(pick(0, senders_.size() - 1));
      const std::size_t top = std::min(most, limit(from));
      if (top <= maxAnswerSize) {
        send(from, pick(0, top));
        continue;
      }
      const std::array<std::size_t, 6> bounds{
          0, 1, maxAnswerSize - 1, maxAnswerSize, maxAnswerSize + 1, top};
      const std::size_t kind = pick(0, 9);
      send(from, kind == 0   ? bounds.at(pick(0, bounds.size() - 1))
                 : kind <= 6 ? pick(0, maxAnswerSize)
                             : pick(maxAnswerSize + 1, top));
    }
  }

 private:
  struct Sender {
    Fd socket;
    Address tool;
    std::string shown;
    std::size_t limit;
  };

  void add(const LabNetwork& lab, const Address& local, const Address& tool, std::string shown,
           std::size_t limit) {
    Fd socket = socketIn(lab.deviceHost(), local.family());
    EXPECT_TRUE(bindTo(socket, local)) << shown;
    senders_.push_back({std::move(socket), tool, std::move(shown), limit});
  }

  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

  std::mt19937 random_;
  std::string pool_;
  std::vector<Sender> senders_;
  std::string expected_ = banner;
  std::size_t sent_ = 0;
};

class Stress : public LabTest {
 protected:
  // Reads until the tool has shown as much as it should have by now, then compares.
  static testing::AssertionResult caughtUp(ToolProcess& tool, const Answers& answers) {
    tool.readUntil([&](const std::string& out) { return out.size() >= answers.expected().size(); });
    return sameBytes(tool.output(), answers.expected());
  }
};

TEST_F(Stress, ShowsThousandsOfRandomAnswersExactlyWithFlatMemory) {
  auto tool = startTool();
  Answers answers(*lab_, 20240917);
  const OnOneCpu oneCpu;

  // Warm-up: every bound from every sender, then a burst that fills a whole receive batch with
  // the longest messages, so the tool's buffers are as large as they ever get.
  for (const auto from : {Answers::ipv4, Answers::ipv6, Answers::linkLocal}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, maxAnswerSize - 1, maxAnswerSize,
                                   maxAnswerSize + 1, answers.limit(from)}) {
      answers.send(from, size);
    }
  }
  ASSERT_TRUE(tool->suspend());
  for (int i = 0; i < 80; ++i) {
    answers.send(Answers::linkLocal, maxAnswerSize);
  }
  tool->resume();
  ASSERT_TRUE(caughtUp(*tool, answers));
  const auto rssBefore = procField(tool->pid(), "status", "VmRSS:");
  ASSERT_TRUE(rssBefore);

  // Rounds small enough for the socket buffer, every fourth sent while the tool is stopped, so
  // that it takes them in batches.
  for (int round = 0; round < 60; ++round) {
    const bool burst = round % 4 == 3;
    if (burst) {
      ASSERT_TRUE(tool->suspend());
    }
    answers.sendRandom(50, ipv6Limit);
    if (burst) {
      tool->resume();
    }
    ASSERT_TRUE(caughtUp(*tool, answers)) << "round " << round;
  }
  const auto rssAfter = procField(tool->pid(), "status", "VmRSS:");
  ASSERT_TRUE(rssAfter);
  std::cout << answers.sent() << " answers, " << answers.expected().size() << " bytes shown; VmRSS "
            << *rssBefore << " kB after warm-up, " << *rssAfter << " kB at the end\n";
  // A later burst may wait in a few more of the answer slots than the warm-up's did, each page
  // of them touched once; a leak would grow with every round instead.
  if (!sanitized) {
    EXPECT_LE(*rssAfter, *rssBefore + 256) << "kB";
  }
  EXPECT_FALSE(tool->waitExit(0ms));
}

class StalledReader : public Stress, public testing::WithParamInterface<OutputTo> {};

TEST_P(StalledReader, LosesNoMessageAndGetsNoHalfMessage) {
  auto tool = startTool({}, GetParam());
  Answers answers(*lab_, 7);
  const OnOneCpu oneCpu;

  // More than the pipe holds, so that the tool is left waiting for room in the middle of a message:
  // in write on a blocking pipe, in poll on a non-blocking one.
  answers.sendRandom(250, maxAnswerSize);
  const long waitingCall = GetParam() == OutputTo::pipe ? SYS_write : pollCall;
  EXPECT_TRUE(waitFor([&] { return blockedIn(tool->pid()) == waitingCall; }))
      << "blocked in system call " << blockedIn(tool->pid());
  // Answers keep coming while the reader stalls; the socket buffer holds them all.
  for (int i = 0; i < 20; ++i) {
    answers.sendRandom(10, 4 * maxAnswerSize);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(blockedIn(tool->pid()), waitingCall);
  EXPECT_TRUE(caughtUp(*tool, answers));
  answers.sendRandom(20, 4 * maxAnswerSize);
  EXPECT_TRUE(caughtUp(*tool, answers));
}

INSTANTIATE_TEST_SUITE_P(Output, StalledReader,
                         testing::Values(OutputTo::pipe, OutputTo::nonBlockingPipe),
                         [](const testing::TestParamInfo<OutputTo>& info) {
                           return testing::PrintToString(info.param);
                         });

TEST_F(Stress, AFullOutputLosesThoseMessagesOnlyAndTheToolGoesOn) {
  ToolProcess tool(lab_->toolHost(), {DEVICE_SEARCH_BIN}, OutputFile{"/dev/full"});
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(waitFor([&] { return replyPortState(tool.pid()).has_value(); }));
  Answers answers(*lab_, 11);
  const OnOneCpu oneCpu;

  // Each round is read, and its failed write tried, before the next is sent.
  for (int round = 0; round < 5; ++round) {
    const auto writes = procField(tool.pid(), "io", "syscw:");
    ASSERT_TRUE(writes);
    answers.sendRandom(20, ipv4Limit);
    EXPECT_TRUE(waitFor([&] {
      const auto reply = replyPortState(tool.pid());
      return reply && reply->queued == 0 && procField(tool.pid(), "io", "syscw:") > writes;
    })) << "round "
        << round;
    ASSERT_FALSE(tool.waitExit(0ms)) << "ended in round " << round;
  }
  // It still holds the port.
  ToolProcess second(lab_->toolHost(), {DEVICE_SEARCH_BIN});
  ASSERT_TRUE(second.waitExit());
  second.readFor(100ms);
  EXPECT_EQ(second.output(), portInUse);
  EXPECT_FALSE(tool.waitExit(0ms));
}

TEST_F(Stress, HoldsNoMoreDescriptorsAfter20000AnswersThanAfterOne) {
  auto tool = startTool();
  Answers answers(*lab_, 3);
  const OnOneCpu oneCpu;

  answers.send(Answers::linkLocal, 1);
  ASSERT_TRUE(caughtUp(*tool, answers));
  const std::size_t afterOne = descriptorCount(tool->pid());
  for (int round = 0; round < 20; ++round) {
    answers.sendRandom(1000, 64);
    ASSERT_TRUE(caughtUp(*tool, answers)) << "round " << round;
  }
  const std::size_t afterAll = descriptorCount(tool->pid());
  std::cout << "descriptors: " << afterOne << " after one answer, " << afterAll << " after "
            << answers.sent() << '\n';
  EXPECT_EQ(afterAll, afterOne);
}

TEST_F(Stress, RunsWithoutMemoryErrorsOrLeaksUnderValgrind) {
  if (sanitized) {
    GTEST_SKIP() << "this build uses a sanitizer, which valgrind can't run under";
  }
  const std::string valgrind = programOnPath("valgrind");
  if (valgrind.empty()) {
    GTEST_SKIP() << "valgrind is not installed (apt-get install valgrind)";
  }
  const std::string log = testing::TempDir() + "valgrind-" + std::to_string(::getpid()) + ".log";
  auto tool =
      startProbing({valgrind, "--error-exitcode=1", "--leak-check=full", "--log-file=" + log,
                    std::string("--suppressions=") + VALGRIND_SUPPRESSIONS, DEVICE_SEARCH_BIN},
                   {}, 30s);
  ASSERT_TRUE(firstProbe_) << readFile(log);
  ASSERT_TRUE(tool->readUntilContains(banner, 1, 30s)) << readFile(log);

  // The probing thread has sent twice, so both threads have run their loops.
  EXPECT_TRUE(probes_->next(10s)) << "no second probe";
  Answers answers(*lab_, 5);
  const OnOneCpu oneCpu;
  for (int round = 0; round < 4; ++round) {
    answers.sendRandom(10, ipv4Limit);
    EXPECT_TRUE(caughtUp(*tool, answers));
  }

  // valgrind reports what it has seen when the program ends by a signal, then ends by the same.
  tool->signal(SIGTERM);
  const auto status = tool->waitExit(30s);
  const std::string report = readFile(log);
  std::filesystem::remove(log);
  ASSERT_TRUE(status) << report;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status << '\n' << report;
  // Leaks of the kinds that count as errors are in the summary; "still reachable" ones are not.
  const std::size_t summary = report.rfind("ERROR SUMMARY: ");
  ASSERT_NE(summary, std::string::npos) << report;
  std::cout << report.substr(summary, report.find('\n', summary) - summary) << '\n';
  EXPECT_NE(report.find("HEAP SUMMARY"), std::string::npos) << report;
  EXPECT_TRUE(report.compare(summary, 24, "ERROR SUMMARY: 0 errors ") == 0) << report;
}

}  // namespace
}  // namespace ds::e2e
