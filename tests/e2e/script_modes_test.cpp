// The modes for scripts, on the real binary in lab hosts: a run bounded by time (--timeout) or by
// devices (--limit), JSON Lines (--json), and one line per message (--lines, --timestamps).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "json_lines.hpp"
#include "lab_test.hpp"

namespace ds::e2e {
namespace {

using namespace std::string_literals;

// Probes a finished run sent after the first: by the time it has ended, all are waiting.
std::size_t probesAfterTheFirst(ProbeWatcher& probes) {
  std::size_t count = 0;
  // Ends at the first second that brings no probe, so a call takes at least 1 s even where nothing
  // is waiting. A call while the tool still ran could stop in the gap between two passes and count
  // too few.
  while (probes.next(1s)) {
    ++count;
  }
  return count;
}

struct TimeoutCase {
  const char* name;
  // Whether a device answers the first probe, which decides both the expected output and the
  // status.
  bool answered;
  // 0 where an answer was shown, 3 where the deadline passed without one.
  int status;
};

// GoogleTest finds this by its name and argument type and prints the case's name with a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const TimeoutCase& run, std::ostream* out) { *out << run.name; }

class Timeout : public LabTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(Timeout, EndsWithinAProbeIntervalOfItsDeadlineAndProbesNoMore) {
  const auto started = std::chrono::steady_clock::now();
  auto tool = startProbingTool({"--timeout", "3"});
  // The watcher has already handed out the first probe here, which is why the count after the exit
  // is of the later ones.
  ASSERT_TRUE(firstProbe_);
  std::string expected = banner;
  if (GetParam().answered) {
    const Fd device = deviceSocket(deviceIpv4, 40000);
    ASSERT_TRUE(sendTo(device, "here\n", replyTo(toolIpv4)));
    expected += answerMessage("198.51.100.2:40000", "here\n");
  }

  const auto status = tool->waitExit(15s);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(exitedWith(status, GetParam().status));
  // Its deadline is 3 s after it started, which was after `started`.
  EXPECT_GE(ended - started, 3s);
  // The 3 s deadline plus one probe interval of 2 s.
  EXPECT_LT(ended - started, 5s);
  // Probes go at 0 s and 2 s; one at the deadline or after it would be a third.
  EXPECT_EQ(probesAfterTheFirst(*probes_), 1U);
  // Gathers what is left to read after the exit, so that the comparison covers the whole output
  // and also catches text written after the answer.
  tool->readFor(1s);
  EXPECT_EQ(tool->output(), expected);
}

INSTANTIATE_TEST_SUITE_P(Run, Timeout,
                         testing::Values(TimeoutCase{"AnAnswerWasShown", true, 0},
                                         TimeoutCase{"NothingAnswered", false, 3}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) {
                           return std::string(info.param.name);
                         });

class ScriptModes : public LabTest {};

TEST_F(ScriptModes, LimitCountsDevicesNotAnswers) {
  auto tool = startTool({"--limit", "3"});
  // Gives the device's host a second IPv4 address, so that one host can answer as two devices.
  ASSERT_TRUE(lab_->ip(lab_->deviceHost(), {"addr", "add", "198.51.100.3/24", "dev", "ds1"}));
  std::string expected = banner;
  // Sends one answer and waits until the output has grown by its message, so the next is not sent
  // before this one is shown and `expected` keeps the order of sending. A wait that runs out is
  // not reported here; the comparison at the end of the test shows what is missing.
  const auto answer = [&](const std::string& address, std::uint16_t port, const Address& to,
                          const std::string& shown, const std::string& payload) {
    const Fd device = deviceSocket(address, port);
    EXPECT_TRUE(sendTo(device, payload, to));
    expected += answerMessage(shown, payload);
    tool->readUntil([&](const std::string& out) { return out.size() >= expected.size(); });
  };

  // One device answering from three ports, and from one of them twice, is one device.
  answer(deviceIpv4, 40001, replyTo(toolIpv4), "198.51.100.2:40001", "one\n");
  answer(deviceIpv4, 40002, replyTo(toolIpv4), "198.51.100.2:40002", "one again\n");
  answer(deviceIpv4, 40003, replyTo(toolIpv4), "198.51.100.2:40003", "one more\n");
  answer(deviceIpv4, 40003, replyTo(toolIpv4), "198.51.100.2:40003", "one more\n");
  // Four answers from three ports have come in by now: a count of ports would stand at 3 and a
  // count of answers at 4, and either would have ended the run. The 500 ms give a wrong exit time
  // to show.
  EXPECT_FALSE(tool->waitExit(500ms)) << "ended after one device";
  // Another address on the same host is another device.
  answer("198.51.100.3", 40001, replyTo(toolIpv4), "198.51.100.3:40001", "two\n");
  EXPECT_FALSE(tool->waitExit(500ms)) << "ended after two devices";
  // The IPv6 address is a third device although the host is the same, so this answer reaches the
  // limit and the run ends by itself with 0.
  answer("2001:db8::2", 40001, replyTo("2001:db8::1"), "[2001:db8::2]:40001", "three\n");

  EXPECT_TRUE(exitedWith(tool->waitExit(), 0));
  tool->readFor(1s);
  EXPECT_EQ(tool->output(), expected);
}

struct LimitCase {
  const char* name;
  // What selects the mode, without the limit, which the test adds to a copy. The checks tell the
  // modes apart by this list: empty is the plain stream, `--watch` in front is events, and the
  // rest is JSON.
  std::vector<std::string> options;
};

void PrintTo(const LimitCase& limit, std::ostream* out) { *out << limit.name; }

class LimitReached : public LabTest, public testing::WithParamInterface<LimitCase> {};

// Answers still waiting when the limit is reached were not asked for: they are not reported lost,
// and the summary, where there is one, counts them as unread.
TEST_P(LimitReached, AnswersLeftWaitingAreUnreadNotLost) {
  std::vector<std::string> options = GetParam().options;
  options.insert(options.end(), {"--limit", "1"});
  auto tool = startTool(options);
  // All of them wait in the socket before the tool reads the first.
  ASSERT_TRUE(tool->suspend());
  const Fd device = deviceSocket(deviceIpv4, 40000);
  // Bytes waiting at the tool's reply port by the host's own count, or 0 where no socket is bound
  // there; it can be asked while the tool is suspended.
  const auto queued = [&] { return replyPortState(tool->pid()).value_or(UdpSocketState{}).queued; };
  ASSERT_TRUE(sendTo(device, "here\n", replyTo(toolIpv4)));
  ASSERT_TRUE(waitFor([&] { return queued() > 0; }));
  // Each takes as much room in the socket as the first.
  const std::size_t each = queued();
  // One is read and 49 stay unread. The events check below spells out that 49 as text, so it has
  // to change together with this number.
  constexpr std::uint64_t sent = 50;
  // Starts at 1 because the first answer is already in the socket.
  for (std::uint64_t i = 1; i < sent; ++i) {
    ASSERT_TRUE(sendTo(device, "here\n", replyTo(toolIpv4)));
  }
  // Equality shows that all 50 are waiting and the host dropped none; a dropped one would leave
  // the sum short until the wait runs out. It also makes the expected 0 dropped and 49 unread
  // exact.
  ASSERT_TRUE(waitFor([&] { return queued() == sent * each; })) << queued() << " bytes queued";
  tool->resume();
  EXPECT_TRUE(exitedWith(tool->waitExit(), 0));
  tool->readFor(100ms);
  const std::string& out = tool->output();
  const std::string answer = answerMessage("198.51.100.2:40000", "here\n");
  // The plain stream has no summary, so the 49 others must leave no trace at all in it.
  if (GetParam().options.empty()) {
    EXPECT_EQ(out, banner + answer);
    return;
  }
  if (GetParam().options.front() == "--watch") {
    EXPECT_EQ(countOf(out, "lost"), 0U) << out;
    EXPECT_EQ(countOf(out, ", 1 answer, "), 1U) << out;
    EXPECT_EQ(countOf(out, " 0 dropped, 49 unread\n"), 1U) << out;
    return;
  }
  EXPECT_EQ(countOf(out, "error"), 0U) << out;
  const auto records = jsonLines(out);
  // One answer and the summary. The optional is tested first, as output that is not JSON Lines
  // leaves no records to count.
  ASSERT_TRUE(records && records->size() == 2) << out;
  EXPECT_EQ(records->front().value("type", ""), "answer");
  const nlohmann::json& summary = records->back();
  EXPECT_EQ(summary.value("reason", ""), "limit");
  // The defaults differ from the expected values, so a missing field fails too: 0 against 1
  // answer, `sent` (50) against 0 dropped, 0 against 49 unread.
  EXPECT_EQ(summary.value("answers", 0U), 1U);
  EXPECT_EQ(summary.value("dropped", sent), 0U);
  EXPECT_EQ(summary.value("unread", 0U), sent - 1);
}

INSTANTIATE_TEST_SUITE_P(Run, LimitReached,
                         testing::Values(LimitCase{"Stream", {}}, LimitCase{"Json", {"--json"}},
                                         LimitCase{"Events", {"--watch"}}),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

// An answer record as it must be: sender, size, the payload as text where it is UTF-8, and always
// as base64 of exactly its bytes.
testing::AssertionResult isAnswer(const nlohmann::json& record, const std::string& address,
                                  std::uint16_t port, const std::string& endpoint,
                                  const std::string& payload, bool text) {
  const auto decoded = fromBase64(record.value("payload_base64", ""));
  // The order matters: `contains` comes before each `[]`, since reading a missing key of a const
  // JSON object that way is undefined. A payload that is not UTF-8 must still have its `payload`
  // field, set to null.
  const bool same =
      record.value("type", "") == "answer" && record.value("address", "") == address &&
      record.value("port", 0) == port && record.value("endpoint", "") == endpoint &&
      record.value("size", std::size_t{0}) == payload.size() && record.contains("payload") &&
      (text ? record["payload"] == payload : record["payload"].is_null()) && decoded == payload &&
      record.contains("time") && record["time"].is_string();
  if (same) {
    return testing::AssertionSuccess();
  }
  // Names the payload by its size, as its bytes may not be printable; the record itself shows what
  // the tool made of them.
  return testing::AssertionFailure()
         << record.dump() << "\nfor " << payload.size() << " bytes from " << endpoint;
}

struct Stop {
  const char* name;
  int signal;
  // 128 and the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
  int status;
  const char* reason;
};

void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

class JsonRecords : public LabTest, public testing::WithParamInterface<Stop> {};

TEST_P(JsonRecords, CarryEveryPayloadExactlyAndEndWithASummary) {
  auto tool = startProbingTool({"--json"});
  ASSERT_TRUE(firstProbe_);
  // A link-local address means nothing without its interface, so the socket and the target both
  // carry this index. It is that of ds1, the device's end; the tool names its own end, ds0, as the
  // zone.
  const unsigned lanIndex = interfaceIndexIn(lab_->deviceHost(), "ds1");
  const Fd v4 = deviceSocket(deviceIpv4, 40001);
  const Fd v6 = deviceSocket("2001:db8::2", 40002);
  const Fd linkLocal = deviceSocket("fe80::2", 40003, lanIndex);
  // Payload, and whether it is UTF-8 and so also shown as text.
  const std::vector<std::pair<std::string, bool>> payloads{
      {"", true},
      {std::string(1024, 'x'), true},
      {"nul\0inside\0"s, true},
      {"\xFF\xFE not utf-8 \xC0\xAF", false},
      {"say \"hi\"", true},
      {"back\\slash", true},
      {"line\u2028separator", true},
  };
  std::size_t lines = 0;
  // Waits for one more line after each datagram, so records come in the order of sending though
  // three sockets send them. Line feeds inside a payload don't disturb the count, because JSON
  // writes them escaped.
  const auto send = [&](const Fd& from, const Address& to, const std::string& payload) {
    EXPECT_TRUE(sendTo(from, payload, to));
    ++lines;
    EXPECT_TRUE(tool->readUntil([&](const std::string& out) {
      return countOf(out, "\n") >= lines;
    })) << tool->output();
  };
  for (const auto& [payload, text] : payloads) {
    send(v4, replyTo(toolIpv4), payload);
  }
  // One byte past the longest, so it gives an error record in the place of an answer.
  send(v4, replyTo(toolIpv4), std::string(1025, 'y'));
  send(v6, replyTo("2001:db8::1"), "v6\n");
  send(linkLocal, replyTo("fe80::1", lanIndex), "link-local\n");

  tool->signal(GetParam().signal);
  EXPECT_TRUE(exitedWith(tool->waitExit(), GetParam().status));
  // The first probe was taken when the tool started, so it is added back to compare with the
  // summary's own count.
  const std::size_t probes = 1 + probesAfterTheFirst(*probes_);
  tool->readFor(1s);
  const auto records = jsonLines(tool->output());
  ASSERT_TRUE(records) << "not JSON Lines:\n" << tool->output();
  // Seven payloads, then the one too long, the IPv6 and the link-local answer, and the summary: 11
  // records.
  ASSERT_EQ(records->size(), payloads.size() + 4) << tool->output();

  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_TRUE(isAnswer(records->at(i), deviceIpv4, 40001, "198.51.100.2:40001", payloads[i].first,
                         payloads[i].second))
        << "payload " << i;
  }
  const nlohmann::json& tooLongRecord = records->at(payloads.size());
  EXPECT_EQ(tooLongRecord.value("type", ""), "error");
  EXPECT_EQ(tooLongRecord.value("kind", ""), "too_long");
  EXPECT_EQ(tooLongRecord.value("message", ""), tooLong);
  EXPECT_EQ(tooLongRecord.value("address", ""), deviceIpv4);
  EXPECT_EQ(tooLongRecord.value("port", 0), 40001);
  EXPECT_EQ(tooLongRecord.value("endpoint", ""), "198.51.100.2:40001");
  EXPECT_EQ(tooLongRecord.value("size", 0), 1025);
  EXPECT_TRUE(isAnswer(records->at(payloads.size() + 1), "2001:db8::2", 40002,
                       "[2001:db8::2]:40002", "v6\n", true));
  const nlohmann::json& linkLocalRecord = records->at(payloads.size() + 2);
  EXPECT_TRUE(
      isAnswer(linkLocalRecord, "fe80::2", 40003, "[fe80::2%ds0]:40003", "link-local\n", true));
  EXPECT_EQ(linkLocalRecord.value("zone", ""), "ds0");

  const nlohmann::json& summary = records->back();
  EXPECT_EQ(summary.value("type", ""), "summary");
  EXPECT_EQ(summary.value("reason", ""), GetParam().reason);
  EXPECT_EQ(summary.value("probes", std::size_t{0}), probes);
  // Seven payloads and the two IPv6 answers make 9; the datagram that was too long is not counted,
  // here or in its sender's entry below.
  EXPECT_EQ(summary.value("answers", std::size_t{0}), payloads.size() + 2);
  EXPECT_EQ(summary.value("dropped", -1), 0);
  // One entry per sender, in the order they first answered, with its own count of answers.
  const std::vector<std::tuple<std::string, std::uint16_t, std::size_t>> devices{
      {deviceIpv4, 40001, payloads.size()}, {"2001:db8::2", 40002, 1}, {"fe80::2", 40003, 1}};
  ASSERT_TRUE(summary.contains("devices") && summary["devices"].is_array()) << summary.dump();
  ASSERT_EQ(summary["devices"].size(), devices.size()) << summary.dump();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const nlohmann::json& device = summary["devices"][i];
    const auto& [address, port, answers] = devices[i];
    EXPECT_EQ(device.value("address", ""), address) << device.dump();
    EXPECT_EQ(device.value("port", 0), port) << device.dump();
    EXPECT_EQ(device.value("answers", std::size_t{0}), answers) << device.dump();
  }
  EXPECT_EQ(summary["devices"][2].value("zone", ""), "ds0");
}

INSTANTIATE_TEST_SUITE_P(StoppedBy, JsonRecords,
                         testing::Values(Stop{"Interrupt", SIGINT, 130, "interrupt"},
                                         Stop{"Termination", SIGTERM, 143, "terminate"}),
                         [](const testing::TestParamInfo<Stop>& info) {
                           return std::string(info.param.name);
                         });

// Takes the RFC 3339 UTC time with microseconds off the front of each line, checking that each has
// one, that they never go back and that they are near this machine's clock; what is left.
testing::AssertionResult withoutTimestamps(const std::string& output, std::string& rest) {
  // The space after the Z is part of the match, so what follows it is the line as it would be
  // without a stamp. The microseconds are required but not captured.
  static const std::regex stamp(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{6}Z )");
  std::istringstream lines(output);
  std::string previous;
  for (std::string line; std::getline(lines, line);) {
    std::smatch fields;
    if (!std::regex_search(line, fields, stamp)) {
      return testing::AssertionFailure() << "no time stamp in front of: " << line;
    }
    std::tm utc{};
    // `tm` counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    utc.tm_year = std::stoi(fields[1]) - 1900;
    utc.tm_mon = std::stoi(fields[2]) - 1;
    utc.tm_mday = std::stoi(fields[3]);
    utc.tm_hour = std::stoi(fields[4]);
    utc.tm_min = std::stoi(fields[5]);
    utc.tm_sec = std::stoi(fields[6]);
    // `timegm` reads the fields as UTC, where `mktime` would shift them by the local zone. Leaving
    // out the fraction is off by less than a second, which the 10 minutes allowed below absorb.
    const auto at = std::chrono::system_clock::from_time_t(::timegm(&utc));
    const auto off = std::chrono::abs(std::chrono::system_clock::now() - at);
    if (off > std::chrono::minutes(10)) {
      return testing::AssertionFailure() << "time stamp far from the clock: " << line;
    }
    // Comparing text is enough: each field has a fixed width and the largest unit comes first, so
    // 05.999999Z sorts before 06.000000Z. Equal stamps pass, and so does the first line, compared
    // with an empty string.
    if (fields.str(0) < previous) {
      return testing::AssertionFailure() << "time went back: " << line;
    }
    previous = fields.str(0);
    // Adds to `rest` without clearing it, so callers pass an empty string. `getline` took the line
    // feed off and it is put back here. Empty output succeeds and adds nothing, which the caller's
    // comparison with the expected text then catches.
    rest += fields.suffix().str() + "\n";
  }
  return testing::AssertionSuccess();
}

class Lines : public LabTest, public testing::WithParamInterface<const char*> {};

// Standard output holds the answers' and failures' lines alone: the banner is on standard error.
TEST_P(Lines, GiveExactlyOneLinePerAnswerWhateverItsBytes) {
  const bool timestamps = std::string(GetParam()) == "--timestamps";
  // The process id keeps test runs apart and the option without its dashes keeps the two cases
  // apart, so they don't write to the same file.
  const std::string errors =
      testing::TempDir() + "lines-errors-" + std::to_string(::getpid()) + "-" + &GetParam()[2];
  auto tool = start(toolCommand({GetParam()}), Launch{.errorsFile = errors});
  const Fd device = deviceSocket(deviceIpv4, 40000);
  // Payload, and the line it must give.
  const std::vector<std::pair<std::string, std::string>> payloads{
      {"printer-3 ready\n", R"(printer-3 ready\x0A)"},
      {"name: hall\nmodel: VT-310\nserial: 42\n",
       R"(name: hall\x0Amodel: VT-310\x0Aserial: 42\x0A)"},
      {"cr\ronly", R"(cr\x0Donly)"},
      {"crlf\r\n", R"(crlf\x0D\x0A)"},
      {"nul\0byte"s, R"(nul\x00byte)"},
      {"\x1B[31mred\x1B[0m\x07", R"(\x1B[31mred\x1B[0m\x07)"},
      {"\xFF\xFE not utf-8 \xC0\xAF", R"(\xFF\xFE not utf-8 \xC0\xAF)"},
      {"tab\there", R"(tab\x09here)"},
      {"back\\slash", R"(back\\slash)"},
      {"", ""},
      {"fw \u2713 ok", "fw \u2713 ok"},
      {"\u202Egnp.exe", R"(\xE2\x80\xAEgnp.exe)"},
  };
  std::string expected;
  std::size_t lines = 0;
  // A line feed in a payload comes out as \x0A, so line feeds in the output count messages: the
  // three-line payload below must add exactly one. A message split over lines would show in the
  // final comparison.
  const auto awaitLine = [&] {
    ++lines;
    EXPECT_TRUE(tool->readUntil([&](const std::string& out) {
      return countOf(out, "\n") >= lines;
    })) << tool->output();
  };
  for (const auto& [payload, line] : payloads) {
    ASSERT_TRUE(sendTo(device, payload, replyTo(toolIpv4)));
    expected += answerMessage("198.51.100.2:40000", line) + "\n";
    awaitLine();
  }
  ASSERT_TRUE(sendTo(device, std::string(1025, 'y'), replyTo(toolIpv4)));
  expected += tooLong + "\n";
  awaitLine();
  // Leaves time for surplus output, such as a second line for the last datagram, to arrive and
  // fail the comparison.
  tool->readFor(200ms);
  // What the tool wrote to standard error; in this test the name hides the `banner` that the other
  // tests expect in the output.
  const std::string banner = readFile(errors);
  ::unlink(errors.c_str());

  if (!timestamps) {
    EXPECT_EQ(tool->output(), expected);
    EXPECT_EQ(banner, bannerLine);
    return;
  }
  // The stamps differ from run to run, so they are checked and taken off first; the remainder must
  // equal what `--lines` gives, for the banner as well.
  std::string rest;
  EXPECT_TRUE(withoutTimestamps(tool->output(), rest));
  EXPECT_EQ(rest, expected);
  std::string bannerRest;
  EXPECT_TRUE(withoutTimestamps(banner, bannerRest));
  EXPECT_EQ(bannerRest, bannerLine);
}

INSTANTIATE_TEST_SUITE_P(Option, Lines, testing::Values("--lines", "--timestamps"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Drops the two dashes, which GoogleTest does not accept in a test's
                           // name.
                           return std::string(info.param).substr(2);
                         });

}  // namespace
}  // namespace ds::e2e
