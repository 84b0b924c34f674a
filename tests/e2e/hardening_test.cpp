// The real binary in hostile surroundings: standard descriptors closed, an output nobody reads,
// little memory, stack or descriptors, a renamed interface, forged ICMP, answers that try to
// reorder a terminal, and more answers than the host can hold.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json_lines.hpp"
#include "lab_test.hpp"

namespace ds::e2e {
namespace {

using namespace std::string_literals;

// Half way between one probe interval and two: a gap this long means a pass sent no probe.
constexpr auto missedPass = 3s;

class Hardening : public LabTest {};

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};

void PrintTo(const ClosedCase& closed, std::ostream* out) { *out << closed.name; }

class ClosedStandardDescriptors : public LabTest, public testing::WithParamInterface<ClosedCase> {};

// A socket opened in the place of a closed standard output would carry every message written
// there; the probe port on the LAN would see them.
TEST_P(ClosedStandardDescriptors, TheProbeIsAllTheToolSends) {
  auto tool = startProbing(quickToolCommand({}), Launch{.closed = GetParam().closed});
  ASSERT_TRUE(firstProbe_);
  const Fd device = deviceSocket(deviceIpv4, 40000);
  std::vector<Probe> seen{*firstProbe_};
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(sendTo(device, "answer " + std::to_string(i) + "\n", replyTo(toolIpv4)));
    }
    const auto next = probes_->next();
    ASSERT_TRUE(next) << "pass " << pass;
    seen.push_back(*next);
  }
  for (const Probe& probe : seen) {
    EXPECT_EQ(probe.payload, "Vantrell seek");
    EXPECT_FALSE(probe.truncated);
    EXPECT_EQ(probe.destination, "255.255.255.255");
    EXPECT_EQ(probe.sourcePort, firstProbe_->sourcePort);
  }
  // It took the answers in and is still running.
  EXPECT_TRUE(waitFor([&] {
    const auto reply = replyPortState(tool->pid());
    return reply && reply->queued == 0;
  }));
  EXPECT_FALSE(tool->waitExit(0ms));
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStandardDescriptors,
                         testing::Values(ClosedCase{"InputAndOutput", {0, 1}},
                                         ClosedCase{"Output", {1}},
                                         ClosedCase{"InputOutputAndError", {0, 1, 2}}),
                         [](const testing::TestParamInfo<ClosedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Hardening, ProbesKeepComingWhileTheOutputIsStalled) {
  auto tool = startProbingTool();
  ASSERT_TRUE(firstProbe_);
  const Fd device = deviceSocket(deviceIpv4, 40000);
  // Nobody reads the pipe: more answers than it holds leave the tool blocked writing them.
  const std::string payload(1000, 's');
  std::string expected = banner;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(sendTo(device, payload, replyTo(toolIpv4)));
    expected += answerMessage("198.51.100.2:40000", payload);
  }
  ASSERT_TRUE(waitFor([&] { return blockedIn(tool->pid()) == SYS_write; }))
      << "blocked in system call " << blockedIn(tool->pid());

  Probe last = *firstProbe_;
  for (int i = 1; i <= 3; ++i) {
    const auto next = probes_->next();
    ASSERT_TRUE(next) << "no probe " << i << " while the output is stalled";
    EXPECT_LT(next->at - last.at, missedPass) << "a pass went without a probe before probe " << i;
    last = *next;
  }
  EXPECT_EQ(blockedIn(tool->pid()), SYS_write);

  // Probes that fail while the output is stalled are reported to it, and probing goes on.
  ASSERT_TRUE(lab_->ip(lab_->toolHost(), {"addr", "del", "198.51.100.1/24", "dev", "ds0"}));
  EXPECT_FALSE(probes_->next(5s)) << "a probe without its source address";
  ASSERT_TRUE(lab_->ip(lab_->toolHost(), {"addr", "add", "198.51.100.1/24", "dev", "ds0"}));
  EXPECT_TRUE(probes_->next()) << "no probe once the address was back";
  EXPECT_EQ(blockedIn(tool->pid()), SYS_write);

  // Read at last: every answer whole, then each failed send.
  const std::string failure = probeNotSent(
      "198.51.100.1:" + std::to_string(firstProbe_->sourcePort), "Network is unreachable");
  EXPECT_TRUE(tool->readUntil(
      [&](const std::string& out) { return out.size() >= expected.size() + failure.size(); }));
  tool->readFor(200ms);
  const std::string& out = tool->output();
  ASSERT_TRUE(out.starts_with(expected)) << out.substr(0, 200);
  const std::string failures = out.substr(expected.size());
  const std::size_t count = countOf(failures, failure);
  EXPECT_GE(count, 1U);
  EXPECT_EQ(failures.size(), count * failure.size()) << failures;
}

struct Mode {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

std::string modeName(const testing::TestParamInfo<Mode>& info) { return info.param.name; }

const auto streamAndJson = testing::Values(Mode{"Stream", {}}, Mode{"Json", {"--json"}});

class MemoryLimit : public LabTest, public testing::WithParamInterface<Mode> {};

// With its shared libraries the tool needs about 6.2 MiB of address space, and -j some 8 MiB more
// while it reads the makers' registry; below that, thread stacks, then buffers and then the
// loader's own mappings fail, one after another.
TEST_P(MemoryLimit, UnderATightAddressSpaceTheToolWorksOrEndsWithAMessage) {
  if (sanitized) {
    GTEST_SKIP() << "a sanitizer's runtime needs far more address space than the limits tried";
  }
  const Fd device = deviceSocket(deviceIpv4, 40000);
  std::vector<std::string> options = GetParam().options;
  options.insert(options.end(), {"--limit", "1", "--timeout", "20"});
  std::size_t worked = 0;
  std::size_t failed = 0;
  for (rlim_t kib = 6000; kib <= 24000; kib += kib < 7000 ? 25 : 1000) {
    SCOPED_TRACE("address space limit " + std::to_string(kib) + " KiB");
    ToolProcess tool(lab_->toolHost(), toolCommand(options),
                     Launch{.errorsToOutput = true, .limits = {{RLIMIT_AS, kib * 1024}}});
    ASSERT_TRUE(tool.started());
    EXPECT_TRUE(waitFor(
        [&] { return replyPortState(tool.pid()).has_value() || tool.waitExit(0ms).has_value(); }));
    if (!tool.waitExit(0ms)) {
      ASSERT_TRUE(sendTo(device, "hello\n", replyTo(toolIpv4)));
    }
    const auto status = tool.waitExit(30s);
    ASSERT_TRUE(status) << "still running";
    tool.readFor(1s);
    const std::string& out = tool.output();
    EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n" << out;
    switch (WEXITSTATUS(*status)) {
      case 0: {
        ++worked;
        const auto records = jsonLines(out);
        EXPECT_TRUE(GetParam().options.empty()
                        ? out.ends_with(answerMessage("198.51.100.2:40000", "hello\n"))
                        : records && !records->empty() && records->back().value("answers", 0) == 1)
            << out;
        break;
      }
      case 1:
        ++failed;
        EXPECT_TRUE(out.find(outOfMemory) != std::string::npos ||
                    out.find(receiveFailure) != std::string::npos)
            << out;
        break;
      case 127:
        // Too little even for the dynamic loader, which says so.
        EXPECT_TRUE(out.find("error while loading shared libraries") != std::string::npos ||
                    out == "out of memory\n")
            << out;
        break;
      default:
        ADD_FAILURE() << "exit status " << WEXITSTATUS(*status) << ":\n" << out;
    }
  }
  std::cout << worked << " runs worked, " << failed << " ended with a failure message\n";
  EXPECT_GT(worked, 0U) << "it never had enough";
}

INSTANTIATE_TEST_SUITE_P(Output, MemoryLimit, streamAndJson, modeName);

TEST_F(Hardening, ProbesAndShowsAnswersOnA64KiBStack) {
  auto tool = startProbing(toolCommand({}), Launch{.limits = {{RLIMIT_STACK, rlim_t{64} * 1024}}});
  ASSERT_TRUE(firstProbe_);
  const unsigned lanIndex = interfaceIndexIn(lab_->deviceHost(), "ds1");
  const Fd v4 = deviceSocket(deviceIpv4, 40001);
  const Fd v6 = deviceSocket("2001:db8::2", 40002);
  const Fd linkLocal = deviceSocket("fe80::2", 40003, lanIndex);
  const std::string longest(1024, 'L');
  const std::vector<std::tuple<const Fd*, Address, std::string, std::string>> answers{
      {&v4, replyTo(toolIpv4), longest, answerMessage("198.51.100.2:40001", longest)},
      {&v4, replyTo(toolIpv4), std::string(1025, 'x'), tooLong},
      {&v6, replyTo("2001:db8::1"), "v6\n", answerMessage("[2001:db8::2]:40002", "v6\n")},
      {&linkLocal, replyTo("fe80::1", lanIndex), "ll\n",
       answerMessage("[fe80::2%ds0]:40003", "ll\n")},
  };
  std::string expected = banner;
  for (const auto& [from, to, payload, shown] : answers) {
    ASSERT_TRUE(sendTo(*from, payload, to));
    expected += shown;
    tool->readUntil([&](const std::string& out) { return out.size() >= expected.size(); });
  }
  EXPECT_TRUE(probes_->next()) << "no second probe";
  tool->readFor(100ms);
  EXPECT_EQ(tool->output(), expected);
  EXPECT_FALSE(tool->waitExit(0ms));
}

TEST_F(Hardening, ShowsZonesByNameWithNoDescriptorToSpareAndAfterARename) {
  const unsigned lanIndex = interfaceIndexIn(lab_->deviceHost(), "ds1");
  const Fd device = deviceSocket("fe80::2", 40003, lanIndex);
  const Address tool6 = replyTo("fe80::1", lanIndex);
  const std::string before = answerMessage("[fe80::2%ds0]:40003", "before\n");

  // The fewest descriptors it starts with; below that it ends with a failure message.
  std::unique_ptr<ToolProcess> tool;
  rlim_t files = 3;
  for (; files <= 16; ++files) {
    auto candidate = std::make_unique<ToolProcess>(
        lab_->toolHost(), toolCommand({}),
        Launch{.errorsToOutput = true, .limits = {{RLIMIT_NOFILE, files}}});
    ASSERT_TRUE(candidate->started());
    EXPECT_TRUE(waitFor([&] {
      return replyPortState(candidate->pid()).has_value() || candidate->waitExit(0ms).has_value();
    }));
    if (!candidate->waitExit(0ms)) {
      ASSERT_TRUE(sendTo(device, "before\n", tool6));
      if (candidate->readUntilContains(before)) {
        tool = std::move(candidate);
        break;
      }
    }
    const auto status = candidate->waitExit();
    ASSERT_TRUE(status) << "neither showed the answer nor ended:\n" << candidate->output();
    EXPECT_FALSE(WIFSIGNALED(*status)) << candidate->output();
  }
  ASSERT_TRUE(tool) << "did not start with up to 16 descriptors";
  std::cout << "starts with " << files << " descriptors\n";
  EXPECT_EQ(descriptorCount(tool->pid()), files) << "a descriptor to spare";

  // Renamed while up where the kernel allows it (from Linux 6.2); elsewhere down, renamed and up
  // again, with the link-local address that going down took away.
  const std::string host = lab_->toolHost();
  ASSERT_TRUE(LabNetwork::ip(host, {"link", "set", "ds0", "name", "ds9"}) ||
              (LabNetwork::ip(host, {"link", "set", "ds0", "down"}) &&
               LabNetwork::ip(host, {"link", "set", "ds0", "name", "ds9"}) &&
               LabNetwork::ip(host, {"link", "set", "ds9", "up"}) &&
               LabNetwork::ip(host, {"addr", "replace", "fe80::1/64", "dev", "ds9", "nodad"})));
  const std::string after = answerMessage("[fe80::2%ds9]:40003", "after\n");
  ASSERT_TRUE(sendTo(device, "after\n", tool6));
  EXPECT_TRUE(tool->readUntilContains(after)) << tool->output();
  tool->readFor(100ms);

  // With one descriptor too few for the probe socket, it says so once, whenever its probing
  // thread gets there, and goes on without probing.
  const std::string noProbeSocket = probeSocketFailed("socket", "Too many open files");
  std::string out = tool->output();
  if (const std::size_t at = out.find(noProbeSocket); at != std::string::npos) {
    out.erase(at, noProbeSocket.size());
  }
  EXPECT_EQ(out, banner + before + after);
  EXPECT_FALSE(tool->waitExit(0ms));
}

void appendBigEndian(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8U);
  out += static_cast<char>(value & 0xFFU);
}

std::uint16_t internetChecksum(std::string_view bytes) {
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    std::uint32_t word = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 8U;
    if (at + 1 < bytes.size()) {
      word |= static_cast<std::uint8_t>(bytes[at + 1]);
    }
    sum += word;
  }
  while ((sum >> 16U) != 0) {
    sum = (sum & 0xFFFFU) + (sum >> 16U);
  }
  return static_cast<std::uint16_t>(~sum & 0xFFFFU);
}

// An ICMP port unreachable as a host would send it for `probe`, quoting its IPv4 header and the
// first 8 bytes of its UDP datagram.
std::string portUnreachableFor(const Probe& probe) {
  in_addr source{};
  ::inet_pton(AF_INET, probe.sourceAddress.c_str(), &source);
  const auto udpLength = static_cast<std::uint16_t>(8 + probe.payload.size());
  std::string quoted = "\x45\x00"s;
  appendBigEndian(quoted, static_cast<std::uint16_t>(20 + udpLength));
  quoted += "\x00\x00\x40\x00\x40\x11\x00\x00"s;  // id, don't fragment, TTL, UDP, checksum
  quoted.append(reinterpret_cast<const char*>(&source), sizeof source);
  quoted += "\xFF\xFF\xFF\xFF";
  appendBigEndian(quoted, probe.sourcePort);
  appendBigEndian(quoted, probePort);
  appendBigEndian(quoted, udpLength);
  appendBigEndian(quoted, 0);
  std::string message = "\x03\x03\x00\x00\x00\x00\x00\x00"s + quoted;  // type 3 code 3
  const std::uint16_t checksum = internetChecksum(message);
  message[2] = static_cast<char>(checksum >> 8U);
  message[3] = static_cast<char>(checksum & 0xFFU);
  return message;
}

// The probe socket is connected, and the host reports an ICMP error for it on the next send; anyone
// on the LAN can forge one.
TEST_F(Hardening, AForgedPortUnreachableCostsNoProbe) {
  auto tool = startProbingTool();
  ASSERT_TRUE(firstProbe_);
  const Fd raw = socketIn(lab_->deviceHost(), AF_INET, SOCK_RAW, IPPROTO_ICMP);
  ASSERT_GE(raw.get(), 0);
  Probe last = *firstProbe_;
  for (int pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(
        sendTo(raw, portUnreachableFor(last), Address::parse(last.sourceAddress, 0).value()));
    const auto next = probes_->next();
    ASSERT_TRUE(next) << "no probe after forged ICMP message " << pass;
    EXPECT_LT(next->at - last.at, missedPass)
        << "the pass after ICMP message " << pass << " sent no probe";
    EXPECT_EQ(next->sourcePort, firstProbe_->sourcePort);
    last = *next;
  }
  tool->readFor(100ms);
  EXPECT_EQ(tool->output(), banner);
}

// A UDP datagram in an IPv6 packet with any source at all, as a raw socket sends it, from port
// 40000 to the tool's reply port at 2001:db8::1.
std::string ipv6Datagram(const std::string& source, std::string_view payload) {
  std::array<unsigned char, 16> from{};
  std::array<unsigned char, 16> to{};
  ::inet_pton(AF_INET6, source.c_str(), from.data());
  ::inet_pton(AF_INET6, "2001:db8::1", to.data());
  const auto udpLength = static_cast<std::uint16_t>(8 + payload.size());
  std::string udp;
  appendBigEndian(udp, 40000);
  appendBigEndian(udp, replyPort);
  appendBigEndian(udp, udpLength);
  appendBigEndian(udp, 0);
  udp += payload;
  std::string pseudo(reinterpret_cast<const char*>(from.data()), from.size());
  pseudo.append(reinterpret_cast<const char*>(to.data()), to.size());
  pseudo += "\x00\x00"s;
  appendBigEndian(pseudo, udpLength);
  pseudo += "\x00\x00\x00\x11"s;
  const std::uint16_t checksum = internetChecksum(pseudo + udp);
  udp[6] = static_cast<char>(checksum >> 8U);
  udp[7] = static_cast<char>(checksum & 0xFFU);
  std::string packet = "\x60\x00\x00\x00"s;
  appendBigEndian(packet, udpLength);
  packet += "\x11\x40"s;  // UDP, hop limit 64
  packet.append(reinterpret_cast<const char*>(from.data()), from.size());
  packet.append(reinterpret_cast<const char*>(to.data()), to.size());
  return packet + udp;
}

// No device has the unspecified address, and an IPv4-mapped source in an IPv6 packet would pass
// for the IPv4 device of that address: their answers are shown, and counted, but make no device.
TEST_F(Hardening, AnswersFromSourcesNoDeviceHasAreShownButMakeNoDevice) {
  auto tool = startTool({"--json"});
  const Fd raw = socketIn(lab_->deviceHost(), AF_INET6, SOCK_RAW, IPPROTO_RAW);
  const Address tool6 = Address::parse("2001:db8::1", 0).value();
  for (const char* source : {"::ffff:198.51.100.10", "::", "::ffff:0.0.0.0"}) {
    const std::string packet = ipv6Datagram(source, std::string("odd ") + source);
    ASSERT_EQ(::sendto(raw.get(), packet.data(), packet.size(), 0, tool6.get(), tool6.size),
              static_cast<ssize_t>(packet.size()))
        << std::strerror(errno);
  }
  const Fd v4 = deviceSocket(deviceIpv4, 40001);
  const Fd v6 = deviceSocket("2001:db8::2", 40002);
  ASSERT_TRUE(sendTo(v4, "v4", replyTo(toolIpv4)));
  ASSERT_TRUE(sendTo(v6, "v6", replyTo("2001:db8::1")));
  ASSERT_TRUE(tool->readUntil([](const std::string& out) { return countOf(out, "\n") >= 5; }))
      << tool->output();
  tool->signal(SIGINT);
  ASSERT_TRUE(exitedWith(tool->waitExit(), 130));
  tool->readFor(200ms);

  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records && records->size() == 6) << tool->output();
  std::set<std::string> shown;
  for (std::size_t at = 0; at < 5; ++at) {
    shown.insert(records->at(at).value("endpoint", "") + " " +
                 records->at(at).value("payload", ""));
  }
  EXPECT_EQ(shown, (std::set<std::string>{"198.51.100.10:40000 odd ::ffff:198.51.100.10",
                                          "[::]:40000 odd ::", "0.0.0.0:40000 odd ::ffff:0.0.0.0",
                                          "198.51.100.2:40001 v4", "[2001:db8::2]:40002 v6"}));
  const nlohmann::json& summary = records->back();
  std::set<std::string> devices;
  for (const nlohmann::json& device : summary["devices"]) {
    devices.insert(device.value("address", ""));
  }
  EXPECT_EQ(devices, (std::set<std::string>{"198.51.100.2", "2001:db8::2"})) << summary.dump();
  EXPECT_EQ(summary.value("odd_source_answers", 0), 3) << summary.dump();
}

TEST_F(Hardening, OnATerminalCharactersThatReorderOrHideTextAreShownAsBytes) {
  auto tool = startTool({}, OutputTo::terminal);
  const Fd device = deviceSocket(deviceIpv4, 40000);
  // Right-to-left override, left-to-right isolate, zero width space, byte order mark; and a check
  // mark, which stays as it is.
  const std::vector<std::pair<std::string, std::string>> payloads{
      {"\u202E", R"(\xE2\x80\xAE)"}, {"\u2066", R"(\xE2\x81\xA6)"}, {"\u200B", R"(\xE2\x80\x8B)"},
      {"\uFEFF", R"(\xEF\xBB\xBF)"}, {"\u2713", "\u2713"},
  };
  std::string expected = banner;
  for (const auto& [character, shown] : payloads) {
    ASSERT_TRUE(sendTo(device, "fw" + character + "1.2\r\n", replyTo(toolIpv4)));
    expected += answerMessage("198.51.100.2:40000", "fw" + shown + "1.2\r\n");
    tool->readUntil([&](const std::string& out) { return out.size() >= expected.size(); });
  }
  tool->readFor(100ms);
  EXPECT_EQ(tool->output(), expected);
}

// Answers shown and answers reported lost, read back from the output so far.
struct Tally {
  std::size_t shown = 0;
  std::uint64_t lost = 0;
  std::uint64_t lostReports = 0;
};

// In the default stream: `answer` is the message each answer gives; what is left once the answers
// and the messages of lost ones are taken out must be the banner alone.
Tally tallyStream(const std::string& out, const std::string& answer, bool& onlyThose) {
  Tally tally;
  std::string rest;
  const std::string lostAt = receiveFailure + "read udp " + replyListener + ": ";
  for (std::size_t at = 0; at < out.size();) {
    if (out.compare(at, answer.size(), answer) == 0) {
      ++tally.shown;
      at += answer.size();
      continue;
    }
    if (out.compare(at, lostAt.size(), lostAt) == 0) {
      const std::uint64_t count = std::strtoull(out.c_str() + at + lostAt.size(), nullptr, 10);
      if (out.compare(at, answersLost(count).size(), answersLost(count)) == 0) {
        tally.lost += count;
        ++tally.lostReports;
        at += answersLost(count).size();
        continue;
      }
    }
    rest += out[at++];
  }
  onlyThose = rest == banner;
  return tally;
}

// In JSON Lines, counted from the text alone, as it comes.
Tally tallyJson(const std::string& out) {
  Tally tally;
  tally.shown = countOf(out, R"("type":"answer")");
  const std::string count = R"("count":)";
  for (std::size_t at = out.find(count); at != std::string::npos; at = out.find(count, at + 1)) {
    tally.lost += std::strtoull(out.c_str() + at + count.size(), nullptr, 10);
    ++tally.lostReports;
  }
  return tally;
}

class Drops : public LabTest, public testing::WithParamInterface<Mode> {};

TEST_P(Drops, EveryAnswerIsShownOrCountedAsLost) {
  const std::string setpriv = programOnPath("setpriv");
  const passwd* nobody = ::getpwnam("nobody");
  if (setpriv.empty() || nobody == nullptr) {
    GTEST_SKIP() << "needs setpriv (util-linux) and a user nobody";
  }
  // As nobody the tool can't force a receive buffer beyond the host's cap, so a burst overflows it
  // sooner.
  std::vector<std::string> argv{setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                DEVICE_SEARCH_BIN};
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  auto tool = start(argv);
  const Fd device = deviceSocket(deviceIpv4, 40000);
  const std::string payload(1024, 'd');

  const auto hostDrops = [&] {
    return replyPortState(tool->pid()).value_or(UdpSocketState{}).drops;
  };

  // Stopped, the tool reads nothing: send until the host drops answers, then a round more.
  ASSERT_TRUE(tool->suspend());
  std::uint64_t sent = 0;
  const auto sendRound = [&] {
    for (int i = 0; i < 1000; ++i) {
      EXPECT_TRUE(sendTo(device, payload, replyTo(toolIpv4)));
      ++sent;
    }
  };
  for (int round = 0; round < 100 && hostDrops() == 0; ++round) {
    sendRound();
  }
  ASSERT_GT(hostDrops(), 0U) << sent << " answers sent";
  sendRound();
  const std::size_t dropped = hostDrops();
  tool->resume();

  const bool json = !GetParam().options.empty();
  const std::string answer = answerMessage("198.51.100.2:40000", payload);
  bool onlyThose = false;
  const auto tally = [&](const std::string& out) {
    return json ? tallyJson(out) : tallyStream(out, answer, onlyThose);
  };
  EXPECT_TRUE(tool->readUntil(
      [&](const std::string& out) {
        const Tally counted = tally(out);
        return counted.shown + counted.lost >= sent;
      },
      30s));
  if (json) {
    tool->signal(SIGINT);
    ASSERT_TRUE(tool->waitExit());
  }
  tool->readFor(200ms);
  const Tally counted = tally(tool->output());
  std::cout << sent << " answers sent, " << counted.shown << " shown, " << counted.lost
            << " lost in " << counted.lostReports << " reports\n";
  EXPECT_EQ(counted.shown + counted.lost, sent);
  EXPECT_EQ(counted.lost, dropped);
  EXPECT_GE(counted.lostReports, 1U);
  if (!json) {
    EXPECT_TRUE(onlyThose) << "more than the banner, answers and lost answers";
    return;
  }

  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records) << "not JSON Lines";
  std::uint64_t lost = 0;
  for (const nlohmann::json& record : *records) {
    if (record.value("type", "") != "error") {
      continue;
    }
    EXPECT_EQ(record.value("kind", ""), "dropped") << record.dump();
    const auto count = record.value("count", std::uint64_t{0});
    EXPECT_EQ(record.value("message", ""), answersLost(count));
    lost += count;
  }
  EXPECT_EQ(lost, counted.lost);
  const nlohmann::json& summary = records->back();
  EXPECT_EQ(summary.value("type", ""), "summary");
  EXPECT_EQ(summary.value("answers", std::size_t{0}), counted.shown);
  EXPECT_EQ(summary.value("dropped", std::uint64_t{0}), counted.lost);
}

INSTANTIATE_TEST_SUITE_P(Output, Drops, streamAndJson, modeName);

}  // namespace
}  // namespace ds::e2e
