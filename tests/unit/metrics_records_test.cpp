#include "files/metrics_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ds {
namespace {

using namespace std::chrono_literals;

Answer answerFrom(const char* address) {
  Answer answer;
  answer.time = WallClock::time_point{} + 100s;
  answer.sender = *Address::parse(address, 9981, 0);
  answer.payload = "a";
  answer.interface = "ds0";
  return answer;
}

// The lines of `text` that start with `prefix`.
std::string linesOf(const std::string& text, std::string_view prefix) {
  std::string found;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line(text.data() + at, end - at);
    if (line.starts_with(prefix)) {
      found.append(line);
      found += '\n';
    }
    at = end + 1;
  }
  return found;
}

// After a restart, a known device is neither up nor down until it has missed as many passes as
// make a device gone, counted from the start; one that answers is up at once. Who a device is
// comes from the known file until it says otherwise; whether its address is off the subnet, from
// its last answer.
TEST(MetricsRecords, AKnownDeviceIsNotDownBeforeItCouldHaveAnswered) {
  KnownDevices known;
  for (const char* address : {"198.51.100.2", "198.51.100.3"}) {
    ASSERT_TRUE(known.add({.address = address,
                           .zone = "",
                           .interface = "ds0",
                           .mac = "02:00:00:00:00:01",
                           .vendor = "Maker",
                           .name = "old-name",
                           .expectedNetwork = "192.0.2.0/24",
                           .offSubnet = true,
                           .firstSeen = WallClock::time_point{} + 1s,
                           .lastSeen = WallClock::time_point{} + 10s,
                           .answers = 4,
                           .lastAnswer = "a"}));
  }
  Roster roster(2, &known);
  const auto upLines = [&] {
    std::string text;
    appendRunMetrics(text, RunTotals{}, roster);
    return linesOf(text, "device_search_device_up{");
  };
  const std::string two =
      R"(device_search_device_up{address="198.51.100.2",zone="",interface="ds0"})";
  const std::string three =
      R"(device_search_device_up{address="198.51.100.3",zone="",interface="ds0"})";
  EXPECT_EQ(upLines(), "");
  roster.probed();
  roster.record(answerFrom("198.51.100.2"));
  EXPECT_EQ(upLines(), two + " 1\n");
  roster.probed();
  EXPECT_EQ(upLines(), two + " 1\n");
  // The third pass: 198.51.100.3 has missed two since the start, as a device gone would have.
  roster.probed();
  EXPECT_EQ(upLines(), two + " 1\n" + three + " 0\n");

  std::string text;
  appendRunMetrics(text, RunTotals{}, roster);
  EXPECT_EQ(linesOf(text, "device_search_device_info{"),
            R"(device_search_device_info{address="198.51.100.2",zone="",interface="ds0",)"
            R"(mac="02:00:00:00:00:01",vendor="Maker",name="old-name",off_subnet="false",)"
            R"(expected_network=""} 1)"
            "\n"
            R"(device_search_device_info{address="198.51.100.3",zone="",interface="ds0",)"
            R"(mac="02:00:00:00:00:01",vendor="Maker",name="old-name",off_subnet="true",)"
            R"(expected_network="192.0.2.0/24"} 1)"
            "\n");
  EXPECT_EQ(
      linesOf(text, "device_search_device_answers_total{"),
      R"(device_search_device_answers_total{address="198.51.100.2",zone="",interface="ds0"} 5)"
      "\n"
      R"(device_search_device_answers_total{address="198.51.100.3",zone="",interface="ds0"} 4)"
      "\n");
}

}  // namespace
}  // namespace ds
