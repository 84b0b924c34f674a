/*
 * Takes a list of devices through the JSON known-devices text and back. Known devices seed a
 * Roster, recorded answers change it, appendKnownFile writes it out, and readKnownFile yields
 * either devices or a problem text. The first test follows one list along that whole path, so its
 * later checks depend on the values set at its top. The other two cover a list without devices and
 * texts that are refused.
 */
#include "files/known_file.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "text/record_text.hpp"

namespace ds {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// The 5us in day2 makes a loss of microseconds in writing or reading show up as a difference.
const WallClock::time_point day1{sys_days{2026y / December / 14} + 9h};
const WallClock::time_point day2{sys_days{2026y / December / 15} + 11h + 5us};

KnownDevice knownDevice(const char* address, std::string_view answer, std::uint64_t answers) {
  KnownDevice device;
  device.address = address;
  device.interface = "ds0";
  device.mac = "02:00:00:00:00:01";
  device.vendor = "Vantrell";
  device.name = "hall camera";
  device.firstSeen = day1;
  device.lastSeen = day1 + 1h;
  device.answers = answers;
  device.lastAnswer = answer;
  return device;
}

// The address must be a valid IP literal, as the parse result is dereferenced unchecked. The
// interface is ds1 where known devices have ds0, so an update of that field is visible.
Answer answerFrom(const char* address, std::string_view payload) {
  Answer answer;
  answer.time = day2;
  answer.sender = *Address::parse(address, 4000, 0);
  answer.payload = payload;
  answer.interface = "ds1";
  return answer;
}

TEST(KnownFile, ARunUpdatesWhatAnsweredKeepsWhatDidNotAndAddsWhatIsNew) {
  KnownDevices known;
  ASSERT_TRUE(known.add(knownDevice("198.51.100.10", "a-1", 5)));
  // The s suffix keeps the leading NUL; as a plain literal this answer would arrive empty.
  ASSERT_TRUE(known.add(knownDevice("198.51.100.11", "\x00\xFF"s, 2)));
  // A second entry for the same address is refused and the first one stays: its 5 answers become 6
  // below.
  ASSERT_FALSE(known.add(knownDevice("198.51.100.10", "again", 1)));
  Roster roster(3, &known);
  roster.record(answerFrom("198.51.100.12", "b-1"), "e");
  EXPECT_EQ(roster.last().isNew, true);
  // An IPv4-mapped sender counts as the known IPv4 device, so .12 stays the one new device and .11
  // the one missing.
  roster.record(answerFrom("::ffff:198.51.100.10", "a-2"), "e");
  EXPECT_EQ(roster.last().isNew, false);
  EXPECT_EQ(roster.newDevices(), 1U);
  EXPECT_EQ(roster.missing(), 1U);

  std::string text;
  // Five line ends are expected: one after the opening bracket, one for each of the three devices
  // and one after the closing brace.
  appendKnownFile(text, roster);
  // One device per line, for people who read or diff the file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["format"], "device-search known devices");
  EXPECT_EQ(json["version"], 1);
  ASSERT_EQ(json["devices"].size(), 3U);
  const auto& answered = json["devices"][0];
  EXPECT_EQ(answered["address"], "198.51.100.10");
  EXPECT_EQ(answered["interface"], "ds1");
  // The answer carries no mac, so the known one has to survive the update.
  EXPECT_EQ(answered["mac"], "02:00:00:00:00:01");
  EXPECT_EQ(answered["first_seen"], rfc3339(day1));
  EXPECT_EQ(answered["last_seen"], rfc3339(day2));
  EXPECT_EQ(answered["answers"], 6);
  EXPECT_EQ(answered["last_answer_base64"], "YS0y");
  const auto& away = json["devices"][1];
  EXPECT_EQ(away["last_seen"], rfc3339(day1 + 1h));
  EXPECT_EQ(away["answers"], 2);
  // New devices follow the known ones, even though this one answered first.
  const auto& added = json["devices"][2];
  EXPECT_EQ(added["address"], "198.51.100.12");
  EXPECT_FALSE(added.contains("mac"));

  const KnownFileRead read = readKnownFile(text);
  ASSERT_EQ(read.problem, "");
  const auto& devices = read.devices.devices();
  ASSERT_EQ(devices.size(), 3U);
  EXPECT_EQ(devices[1].lastAnswer, "\x00\xFF"s);
  EXPECT_EQ(devices[1].name, "hall camera");
  EXPECT_EQ(devices[1].vendor, "Vantrell");
  EXPECT_EQ(devices[1].lastSeen, day1 + 1h);
  EXPECT_EQ(devices[2].firstSeen, day2);
  EXPECT_EQ(read.devices.find("198.51.100.12", ""), 2U);
}

TEST(KnownFile, AnEmptyListReadsBack) {
  const Roster roster(3, nullptr);
  std::string text;
  appendKnownFile(text, roster);
  EXPECT_EQ(text, "{\"format\":\"device-search known devices\",\"version\":1,\"devices\":[\n]}\n");
  EXPECT_EQ(readKnownFile(text).problem, "");
}

TEST(KnownFile, AnythingButWhatTheToolWritesIsRefusedWithWhatIsWrong) {
  const std::string head = R"({"format":"device-search known devices","version":1,"devices":[)";
  // Has no braces of its own, so that cases can close it, repeat it or add a member.
  const std::string good =
      R"("address":"198.51.100.2","first_seen":"2026-12-15T10:47:31.123456Z",)"
      R"("last_seen":"2026-12-15T10:47:31.123456Z","answers":3,"last_answer_base64":"YS0x")";
  // Devices are numbered from 1, and a bad value is told ahead of a missing member: an entry with
  // just a malformed address is blamed for the address, not for the absent first_seen.
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", "empty"},
      {"{\"format\":", "not valid JSON"},
      {head + "{" + good + "}", "not valid JSON"},
      {"[]", "not a known-devices file of device-search"},
      {R"({"devices":[]})", "not a known-devices file of device-search"},
      {R"({"format":"other","version":1,"devices":[]})",
       "not a known-devices file of device-search"},
      {R"({"format":"device-search known devices","version":2,"devices":[]})",
       "a version of the file this device-search does not read"},
      {R"({"format":"device-search known devices","version":1,"devices":{}})",
       "not a known-devices file of device-search"},
      {R"({"format":"device-search known devices","version":1,"devices":[],"x":1})",
       "not a known-devices file of device-search"},
      {head + "7]}", "device 1: not an object"},
      {head + "{" + good + "},{" + good + "}]}", "device 2: listed twice"},
      {head + "{" + good + ",\"colour\":\"red\"}]}", "device 1: unknown member \"colour\""},
      {head + R"({"address":"198.51.100.2"}]})", "device 1: no \"first_seen\""},
      {head + R"({"address":"not an address"}]})", "device 1: \"address\" is not an IP address"},
      {head + R"({"address":7}]})", "device 1: \"address\" is not a string"},
      {head + R"({"answers":-1}]})", "device 1: \"answers\" is not a whole number"},
      {head + R"({"answers":1.5}]})", "device 1: \"answers\" is not a whole number"},
      {head + R"({"first_seen":"yesterday"}]})",
       "device 1: \"first_seen\" is not a time such as \"2026-12-15T10:47:31.123456Z\""},
      {head + R"({"last_answer_base64":"YS0"}]})",
       "device 1: \"last_answer_base64\" is not base64"},
      {head + "{\"name\":\"\xFF\"}]}", "not valid JSON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readKnownFile(c.text).problem, c.problem) << c.text;
  }
}

}  // namespace
}  // namespace ds
