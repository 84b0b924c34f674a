/*
 * Checks the metrics text in two ways: byte for byte against expected strings, and by handing it
 * to promtool, the checker that comes with Prometheus. Samples are filled in by hand and
 * appendMetrics turns them, with the totals of a run, into groups of one metric each; label values
 * are also tested alone through appendLabelValue. The promtool test is skipped where the tool is
 * absent, so there the byte comparison has to hold the format by itself.
 */
#include "files/metrics_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ds {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// promtool's verdict on `text`, where promtool is installed: its exit status and what it said.
std::optional<std::pair<int, std::string>> promtoolCheck(const std::string& text) {
  // A missing tool is told apart from a rejected text: nullopt here, a non-zero status below.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  // mkstemp writes the name it chose over the X's, so this has to be an array that can be changed.
  char name[] = "/tmp/metrics-text-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  // promtool reads the text from standard input; its error output is joined to its standard
  // output, so one pipe brings back all it says.
  const std::string command = "promtool check metrics < "s + name + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string said;
  char block[512];
  // Read to the end before pclose, which waits for the command to finish; closing early could cut
  // it off while it still writes.
  for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) {
    said.append(block, got);
  }
  // A wait status, not the exit code; WEXITSTATUS takes the code out of it.
  const int status = ::pclose(pipe);
  ::unlink(name);
  return std::pair{WEXITSTATUS(status), said};
}

TEST(MetricsText, LabelValuesAreEscapedAsTheFormatWants) {
  const struct {
    std::string text;
    // The quotes around the value are part of what appendLabelValue writes. A sequence cut short
    // at the end, as the C3 in the last case, is replaced too.
    const char* label;
  } cases[] = {
      {"eth0", R"("eth0")"},
      {"", R"("")"},
      {R"(a\b)", R"("a\\b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"two\nlines", R"("two\nlines")"},
      // A tab and a CR need no escape; UTF-8 stays, bytes that are not UTF-8 become U+FFFD.
      {"a\tb\rc", "\"a\tb\rc\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
      {"x\xFFy\xC3", "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendLabelValue(out, c.text);
    EXPECT_EQ(out, c.label) << c.text;
  }
}

// A device's series carry its address, zone and interface only; who it is goes in the info
// series. A device of earlier runs that has not had the time to answer has no up sample.
TEST(MetricsText, EveryMetricWithHelpAndType) {
  // One device for each state of up: true gives 1, false gives 0 and nullopt gives no up line,
  // though its other series are still written.
  const DeviceSample devices[] = {
      {.address = "198.51.100.2",
       .zone = "",
       .interface = "ds0",
       .mac = "02:00:00:00:00:02",
       .vendor = "Maker \"A\"",
       .name = "cam.example",
       .offSubnet = false,
       .expectedNetwork = "",
       .up = true,
       .lastSeen = WallClock::time_point{sys_days{2026y / December / 15} + 10h + 47min + 31s + 5us},
       .answers = 7},
      {.address = "fe80::2",
       .zone = "ds\"0",
       .interface = "ds\"0",
       .mac = "",
       .vendor = "",
       .name = "",
       .offSubnet = false,
       .expectedNetwork = "",
       .up = false,
       .lastSeen = WallClock::time_point{},
       .answers = 0},
      {.address = "198.51.100.3",
       .zone = "",
       .interface = "ds0",
       .mac = "02:00:00:00:00:03",
       .vendor = "",
       .name = "",
       .offSubnet = true,
       .expectedNetwork = "192.0.2.0/24",
       .up = std::nullopt,
       .lastSeen = WallClock::time_point{sys_days{2026y / December / 14}},
       .answers = 2},
  };
  std::string out;
  // The run's totals stand apart from the devices' own numbers: 7 answers here, although the
  // samples add up to 9, since a device's count takes in earlier runs.
  appendMetrics(out, {.probes = 12, .answers = 7, .dropped = 1, .devices = 1}, devices);
  // Without the closing brace, so the info series can add its further labels and the others can
  // close it at once.
  const std::string labels1 = R"({address="198.51.100.2",zone="",interface="ds0")";
  const std::string labels2 = R"({address="fe80::2",zone="ds\"0",interface="ds\"0")";
  const std::string labels3 = R"({address="198.51.100.3",zone="",interface="ds0")";
  // Compared whole, so the order of the metrics and the grouping of samples under one HELP and
  // TYPE are fixed as well. The first time works out from the third: 1797206400 is midnight of
  // December 14, and a day, 10 h 47 min 31 s and 5 us later is 1797331651.000005.
  EXPECT_EQ(
      out,
      "# HELP device_search_device_up 1 while the device answers the probes; 0 once it is gone. "
      "A device known from earlier runs that has not answered has no sample until it has missed "
      "as many probes as make a device gone.\n"
      "# TYPE device_search_device_up gauge\n"
      "device_search_device_up" +
          labels1 + "} 1\ndevice_search_device_up" + labels2 +
          "} 0\n"
          "# HELP device_search_device_last_seen_timestamp_seconds When the device last "
          "answered, in seconds since the epoch.\n"
          "# TYPE device_search_device_last_seen_timestamp_seconds gauge\n"
          "device_search_device_last_seen_timestamp_seconds" +
          labels1 + "} 1797331651.000005\ndevice_search_device_last_seen_timestamp_seconds" +
          labels2 + "} 0.000000\ndevice_search_device_last_seen_timestamp_seconds" + labels3 +
          "} 1797206400.000000\n"
          "# HELP device_search_device_answers_total Answers from the device, in this run and "
          "the known earlier ones.\n"
          "# TYPE device_search_device_answers_total counter\n"
          "device_search_device_answers_total" +
          labels1 + "} 7\ndevice_search_device_answers_total" + labels2 +
          "} 0\ndevice_search_device_answers_total" + labels3 +
          "} 2\n"
          "# HELP device_search_device_info Always 1: who the device is, as far as known "
          "(hardware address, its maker, the device's name; empty where unknown), and whether "
          "its address is outside the networks of its interface (off_subnet) with the network "
          "it needs.\n"
          "# TYPE device_search_device_info gauge\n"
          "device_search_device_info" +
          labels1 +
          R"(,mac="02:00:00:00:00:02",vendor="Maker \"A\"",name="cam.example",)"
          R"(off_subnet="false",expected_network=""} 1)"
          "\ndevice_search_device_info" +
          labels2 +
          R"(,mac="",vendor="",name="",off_subnet="false",expected_network=""} 1)"
          "\ndevice_search_device_info" +
          labels3 +
          R"(,mac="02:00:00:00:00:03",vendor="",name="",off_subnet="true",)"
          R"(expected_network="192.0.2.0/24"} 1)"
          "\n"
          "# HELP device_search_probes_total Probes sent in this run.\n"
          "# TYPE device_search_probes_total counter\n"
          "device_search_probes_total 12\n"
          "# HELP device_search_answers_total Answers received in this run.\n"
          "# TYPE device_search_answers_total counter\n"
          "device_search_answers_total 7\n"
          "# HELP device_search_dropped_total Answers the host dropped in this run before they "
          "could be read.\n"
          "# TYPE device_search_dropped_total counter\n"
          "device_search_dropped_total 1\n"
          "# HELP device_search_devices Devices that answer the probes now.\n"
          "# TYPE device_search_devices gauge\n"
          "device_search_devices 1\n");
}

// promtool reads what the escaping makes of awkward names, and a run with no devices yet.
TEST(MetricsText, PromtoolAcceptsTheText) {
  const DeviceSample devices[] = {
      {.address = "fe80::2",
       .zone = "a\\b\"c\nd\xFF",
       .interface = "\xC3\x28",
       .mac = "",
       .vendor = "",
       .name = "n\xFF\"",
       .offSubnet = false,
       .expectedNetwork = "",
       .up = true,
       .lastSeen = WallClock::time_point{},
       .answers = 1},
  };
  for (const std::span<const DeviceSample> shown :
       {std::span<const DeviceSample>(devices), std::span<const DeviceSample>()}) {
    std::string out;
    appendMetrics(out, {}, shown);
    const auto verdict = promtoolCheck(out);
    if (!verdict) {
      GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    EXPECT_EQ(verdict->first, 0) << verdict->second << out;
    // An exit status of 0 is not enough: a remark from promtool fails the test as well.
    EXPECT_EQ(verdict->second, "") << out;
  }
}

}  // namespace
}  // namespace ds
