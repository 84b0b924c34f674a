// How a run ends, on the real binary in lab hosts: by any signal that ends it, while its output
// stalls or fails, with signals its parent ignores, and how its probe passes line up with the
// answers to them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "json_lines.hpp"
#include "lab_test.hpp"

namespace ds::e2e {
namespace {

using namespace std::string_literals;

class RunEnd : public LabTest {};

struct Mode {
  const char* name;
  std::vector<std::string> options;
  // What it writes to standard error before anything goes wrong.
  std::string errors{};
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

std::string modeName(const testing::TestParamInfo<Mode>& info) { return info.param.name; }

class FailedWrite : public LabTest, public testing::WithParamInterface<Mode> {};

// A full disk or device: the run says so once on standard error and fails, whatever the mode.
TEST_P(FailedWrite, IsSaidOnceAndFailsTheRun) {
  std::vector<std::string> argv = toolCommand(GetParam().options);
  argv.insert(argv.end(), {"--timeout", "1"});
  ToolProcess tool(lab_->toolHost(), argv, OutputFile{.path = "/dev/full", .readErrors = true});
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(waitFor([&] { return replyPortState(tool.pid()).has_value(); }));
  const Fd device = deviceSocket(deviceIpv4, 40000);
  ASSERT_TRUE(sendTo(device, "hello\n", replyTo(toolIpv4)));
  EXPECT_TRUE(exitedWith(tool.waitExit(), 1));
  tool.readFor(100ms);
  EXPECT_EQ(tool.output(),
            GetParam().errors + "device-search: write error: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Output, FailedWrite,
                         testing::Values(Mode{"Stream", {}}, Mode{"Lines", {"--lines"}, bannerLine},
                                         Mode{"Json", {"--json"}}, Mode{"Events", {"--watch"}},
                                         Mode{"JsonEvents", {"--watch", "--json"}}),
                         modeName);

struct StalledCase {
  const char* name;
  std::vector<std::string> options;
  int signal;
  // As an ordinary user, who can't open the test's pipe afresh.
  bool asNobody = false;
};

void PrintTo(const StalledCase& stalled, std::ostream* out) { *out << stalled.name; }

class StalledOutput : public LabTest, public testing::WithParamInterface<StalledCase> {};

// Nobody reads the pipe: the answers fill it and the tool waits to write the rest. A signal that
// ends the run still ends it at once.
TEST_P(StalledOutput, ASignalStillEndsTheRun) {
  std::vector<std::string> argv = toolCommand(GetParam().options);
  if (GetParam().asNobody) {
    const std::string setpriv = programOnPath("setpriv");
    const passwd* nobody = ::getpwnam("nobody");
    if (setpriv.empty() || nobody == nullptr) {
      GTEST_SKIP() << "needs setpriv (util-linux) and a user nobody";
    }
    argv.insert(argv.begin(), {setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
  }
  auto tool = start(argv);
  const Fd device = deviceSocket(deviceIpv4, 40000);
  const std::string payload(1000, 's');
  for (std::uint16_t i = 0; i < 200; ++i) {
    // Each from a port and an address of its own, so that the device events fill the pipe too.
    const Fd from = deviceSocket(deviceIpv4, static_cast<std::uint16_t>(41000 + i));
    ASSERT_TRUE(sendTo(from, payload + std::to_string(i), replyTo(toolIpv4)));
  }
  ASSERT_TRUE(waitFor([&] {
    const auto reply = replyPortState(tool->pid());
    return reply && reply->queued == 0;
  }));
  std::this_thread::sleep_for(200ms);
  ASSERT_FALSE(tool->waitExit(0ms));
  tool->signal(GetParam().signal);
  EXPECT_TRUE(exitedWith(tool->waitExit(3s), 128 + GetParam().signal));
}

INSTANTIATE_TEST_SUITE_P(
    Output, StalledOutput,
    testing::Values(StalledCase{"JsonTerminated", {"--json"}, SIGTERM},
                    StalledCase{"EventsInterrupted", {"--watch"}, SIGINT},
                    StalledCase{"JsonEventsHungUp", {"--watch", "--json"}, SIGHUP},
                    StalledCase{"JsonTerminatedAsNobody", {"--json"}, SIGTERM, true}),
    [](const testing::TestParamInfo<StalledCase>& info) { return std::string(info.param.name); });

// Each signal that ends a run ends it the same way: the summary, then 128 and its number; also
// with a name resolver, whose thread must not take the signal either.
TEST_F(RunEnd, EverySignalThatEndsTheRunWritesTheSummary) {
  const struct {
    int number;
    const char* name;
    const char* reason;
    bool resolve = false;
  } cases[] = {{SIGINT, "SIGINT", "interrupt"},        {SIGTERM, "SIGTERM", "terminate"},
               {SIGHUP, "SIGHUP", "signal"},           {SIGQUIT, "SIGQUIT", "signal"},
               {SIGUSR1, "SIGUSR1", "signal"},         {SIGUSR2, "SIGUSR2", "signal"},
               {SIGALRM, "SIGALRM", "signal"},         {SIGINT, "SIGINT", "interrupt", true},
               {SIGTERM, "SIGTERM", "terminate", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.resolve ? " with --resolve" : ""));
    auto tool = c.resolve ? startTool({"--json", "--resolve"}) : startTool({"--json"});
    tool->signal(c.number);
    EXPECT_TRUE(exitedWith(tool->waitExit(), 128 + c.number));
    tool->readFor(100ms);
    const auto records = jsonLines(tool->output());
    ASSERT_TRUE(records && !records->empty()) << tool->output();
    const nlohmann::json& summary = records->back();
    EXPECT_EQ(summary.value("type", ""), "summary");
    EXPECT_EQ(summary.value("reason", ""), c.reason);
    EXPECT_EQ(summary.value("signal", ""), c.name);
  }
}

// A background job in a script starts with SIGINT ignored; so it stays.
TEST_F(RunEnd, AnInheritedIgnoredInterruptStaysIgnored) {
  auto tool = start({"/bin/sh", "-c", "trap '' INT; exec \"$0\" --json", DEVICE_SEARCH_BIN});
  tool->signal(SIGINT);
  tool->readFor(500ms);
  EXPECT_FALSE(tool->waitExit(0ms)) << "SIGINT ended it";
  tool->signal(SIGTERM);
  EXPECT_TRUE(exitedWith(tool->waitExit(), 128 + SIGTERM));
  tool->readFor(100ms);
  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records && !records->empty()) << tool->output();
  EXPECT_EQ(records->back().value("reason", ""), "terminate");
}

// The second probe's send returns late, as on a busy host, after the device's answer to it has
// come in. That answer still counts for the second pass: the device missed nothing.
TEST_F(RunEnd, AnAnswerToAProbeThatReturnsLateCountsForIt) {
  const std::string strace = programOnPath("strace");
  if (strace.empty()) {
    GTEST_SKIP() << "needs strace (apt-get install strace) to hold up a send";
  }
  if (sanitized) {
    GTEST_SKIP() << "a sanitizer's leak check can't run in a process that strace traces";
  }
  ToolProcess device(lab_->deviceHost(), {DEVICE_SIM_BIN, "--answer", "here\n"});
  auto tool = start({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=sendto,sendmsg", "-e",
                     "inject=sendto,sendmsg:delay_exit=700000:when=2", DEVICE_SEARCH_BIN, "--watch",
                     "--json", "--gone-after", "1", "--timeout", "5.5"});
  EXPECT_TRUE(exitedWith(tool->waitExit(15s), 0));
  tool->readFor(100ms);
  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records) << tool->output();
  ASSERT_FALSE(records->empty());
  EXPECT_EQ(countOf(tool->output(), R"({"type":"appeared")"), 1U) << tool->output();
  EXPECT_EQ(countOf(tool->output(), R"({"type":"gone")"), 0U) << tool->output();
  const nlohmann::json& summary = records->back();
  EXPECT_EQ(summary.value("probes", 0), 3);
  EXPECT_EQ(summary.value("answers", 0), 3);
}

// Probes of one pass: an interface named twice is probed once, and a run that ends before its
// first probe sends none.
TEST_F(RunEnd, ProbesOnlyWhatIsAskedForWithinItsDeadline) {
  const struct {
    std::vector<std::string> options;
    int probes;
  } cases[] = {{{"-i", "ds0", "-i", "ds0", "--timeout", "1"}, 1},
               {{"--timeout", "0.0000001"}, 0},
               {{"--timeout", "0.000001", "-a"}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    ProbeWatcher probes(lab_->deviceHost());
    ASSERT_TRUE(probes.bound());
    ToolProcess tool(lab_->toolHost(), toolCommand(c.options));
    EXPECT_TRUE(exitedWith(tool.waitExit(), 3));
    int seen = 0;
    while (probes.next(c.probes > 0 ? 2s : 1s)) {
      ++seen;
    }
    EXPECT_EQ(seen, c.probes);
  }
}

// The threads of process `pid`.
std::size_t threadsOf(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    count += entry.is_directory() ? 1 : 0;
  }
  return count;
}

// How many times each of `names` was put in place in the folder that `watch` watches (each file
// is replaced by renaming a new one over it), of what the watch has seen so far.
std::vector<int> replacements(const Fd& watch, const std::vector<std::string>& names) {
  std::vector<int> counts(names.size());
  alignas(inotify_event) std::array<char, 65536> events{};
  for (;;) {
    const ssize_t got = ::read(watch.get(), events.data(), events.size());
    if (got <= 0) {
      return counts;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
      for (std::size_t which = 0; which < names.size(); ++which) {
        counts[which] +=
            (event->mask & IN_MOVED_TO) != 0 && event->len > 0 && names[which] == event->name ? 1
                                                                                              : 0;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// A known file at its bound, with the metrics beside it, and a disk that takes 12 s to finish the
// first pass's metrics file (held up once it is in place): passes of probes pile up meanwhile, past
// the deadline, as they did where writing the files after each pass took longer than a pass. The
// run then wrote them once for every pass it was behind, and ended long after its deadline (a
// minute for -t 5 on a loaded host). Passes taken after the deadline now leave the files to the end
// of the run, which writes each once.
TEST_F(RunEnd, PassesTakenAfterTheDeadlineLeaveTheFilesToTheEnd) {
  const std::string strace = programOnPath("strace");
  if (strace.empty()) {
    GTEST_SKIP() << "needs strace (apt-get install strace) to hold up a write";
  }
  if (sanitized) {
    GTEST_SKIP() << "a sanitizer's leak check can't run in a process that strace traces";
  }
  const std::string folder =
      testing::TempDir() + "known-deadline-" + std::to_string(::getpid()) + "/";
  std::filesystem::create_directories(folder);
  constexpr int devices = 50000;
  {
    std::ofstream known(folder + "known.json");
    known << R"({"format":"device-search known devices","version":1,"devices":[)";
    const std::string answer(340, 'A');
    for (int at = 0; at < devices; ++at) {
      known << (at == 0 ? "\n" : ",\n") << R"({"address":"2001:db8:1::)" << std::hex << at + 1
            << std::dec
            << R"(","interface":"ds0","first_seen":"2026-12-01T10:00:00.000000Z",)"
               R"("last_seen":"2026-12-01T10:00:00.000000Z","answers":3,"last_answer_base64":")"
            << answer << "\"}";
    }
    known << "\n]}\n";
  }
  // The first rename is the metrics file's at start, the second the first pass's. A pass every
  // 0.25 s.
  auto tool =
      start({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
             "inject=rename,renameat,renameat2:delay_exit=12000000:when=2", DEVICE_SEARCH_QUICK_BIN,
             "-t", "6", "--forget-after", "0", "--known", folder + "known.json", "--metrics",
             folder + "metrics.prom"});
  // strace's one child.
  pid_t traced = 0;
  const std::string tracer = std::to_string(tool->pid());
  std::ifstream("/proc/" + tracer + "/task/" + tracer + "/children") >> traced;
  ASSERT_GT(traced, 0);
  // The probing and receiving threads start once the reply port is open, beside the one that
  // ends the run, and end at the deadline; the run has yet to end.
  ASSERT_TRUE(waitFor([&] { return threadsOf(traced) > 2; }, 30s));
  ASSERT_TRUE(waitFor([&] { return threadsOf(traced) <= 2; }, 30s));
  const Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Each new file is made under a name of its own, which keeps the watch from taking the events of
  // one replacement after another for one.
  ASSERT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_FALSE(tool->waitExit(0ms)) << "the run ended before the first pass's file was written";
  EXPECT_TRUE(exitedWith(tool->waitExit(50s), 3));
  // The end's, and nothing more.
  EXPECT_EQ(replacements(watch, {"metrics.prom", "known.json"}), (std::vector<int>{1, 1}));
  std::ifstream known(folder + "known.json");
  int kept = 0;
  for (std::string line; std::getline(known, line);) {
    kept += line.starts_with(R"({"address")") ? 1 : 0;
  }
  EXPECT_EQ(kept, devices);
  std::filesystem::remove_all(folder);
}

class NothingToProbe : public LabTest {
 protected:
  [[nodiscard]] bool isolated() const override { return true; }
};

// Only the loopback, which can't carry a broadcast to any device: said once, as a route that is
// missing is.
TEST_F(NothingToProbe, IsSaidOnce) {
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"-a"},
       sendFailure + "write udp ?->" + probeTarget +
           ": no broadcast interface: Network is unreachable"},
      {{"-i", "lo"},
       sendFailure + "write udp ?->" + probeTarget +
           " on lo: not a broadcast interface: Network is unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> options = c.options;
    // Four passes or so.
    options.insert(options.end(), {"--lines", "--timeout", "1"});
    ToolProcess tool(lab_->toolHost(), quickToolCommand(options));
    EXPECT_TRUE(exitedWith(tool.waitExit(), 3));
    tool.readFor(100ms);
    EXPECT_EQ(tool.output(), c.message + "\n");
  }
}

// A zone named with bytes beyond letters and digits reads the same in device events as in lines.
TEST_F(RunEnd, ZonesAreEscapedAlikeInEventsAndLines) {
  const std::string host = lab_->toolHost();
  const std::string name = "d\xC3\xA9\\";
  ASSERT_TRUE(LabNetwork::ip(host, {"link", "set", "ds0", "down"}) &&
              LabNetwork::ip(host, {"link", "set", "ds0", "name", name}) &&
              LabNetwork::ip(host, {"link", "set", name, "up"}) &&
              LabNetwork::ip(host, {"addr", "replace", "fe80::1/64", "dev", name, "nodad"}));
  const unsigned lanIndex = interfaceIndexIn(lab_->deviceHost(), "ds1");
  const Fd device = deviceSocket("fe80::2", 40003, lanIndex);
  const std::string endpoint = R"(<[fe80::2%d\xC3\xA9\x5C]:40003> | hi\x0A)";
  const struct {
    std::vector<std::string> options;
    std::string line;
  } cases[] = {{{"--lines"}, endpoint + "\n"}, {{"--watch"}, "appeared " + endpoint + "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.front());
    auto tool = startTool(c.options);
    // Link-local answers need the address to have settled on the renamed link.
    EXPECT_TRUE(waitFor([&] {
      (void)sendTo(device, "hi\n", replyTo("fe80::1", lanIndex));
      return tool->readUntilContains(c.line, 1, 100ms);
    }));
    tool->signal(SIGTERM);
    EXPECT_TRUE(tool->waitExit());
  }
}

}  // namespace
}  // namespace ds::e2e
