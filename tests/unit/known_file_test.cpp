/*
 * Follows known devices through a run and back: a KnownDevices list is handed to a Roster, answers
 * are recorded, appendKnownFile writes old and new devices together, and readKnownFile reads the
 * result from a string or a descriptor. Further tests give it malformed files and check the exact
 * words of the refusal, and trim the list by age and number. The Roster is given the address of
 * the list and lets go of answers in it, so the list has to outlive the roster.
 */
#include "files/known_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "text/record_text.hpp"

namespace ds {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

const WallClock::time_point day1{sys_days{2026y / December / 14} + 9h};
// Well after day1 plus an hour, so a last_seen tells which run it comes from; the 5 us show that
// microseconds survive the file.
const WallClock::time_point day2{sys_days{2026y / December / 15} + 11h + 5us};

// A device of earlier runs, on ds0 and with a name, a maker and a hardware address. answerFrom
// differs in time and interface and sets no identity, so a merged entry shows which side each
// field came from.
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

Answer answerFrom(const char* address, std::string_view payload) {
  Answer answer;
  answer.time = day2;
  answer.sender = *Address::parse(address, 4000, 0);
  answer.payload = payload;
  answer.interface = "ds1";
  return answer;
}

// `text` read as the tool reads the file: from a descriptor, a block at a time.
KnownFileRead readThroughFile(const std::string& text) {
  const Fd file(::memfd_create("known", MFD_CLOEXEC));
  EXPECT_GE(file.get(), 0);
  EXPECT_EQ(::write(file.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Writing left the offset at the end, where a reader would find nothing.
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
  return readKnownFile(file);
}

TEST(KnownFile, ARunUpdatesWhatAnsweredKeepsWhatDidNotAndAddsWhatIsNew) {
  KnownDevices known;
  ASSERT_TRUE(known.add(knownDevice("198.51.100.10", "a-1", 5)));
  // A NUL and a byte that is not UTF-8: the answer must come back whole through its base64.
  KnownDevice away = knownDevice("198.51.100.11", "\x00\xFF"s, 2);
  away.offSubnet = true;
  away.expectedNetwork = "203.0.113.0/24";
  ASSERT_TRUE(known.add(away));
  // The same address again is refused and the first entry stays, as the 6 answers further down
  // show: 5 from that entry and 1 from the run.
  ASSERT_FALSE(known.add(knownDevice("198.51.100.10", "again", 1)));
  Roster roster(3, &known);
  Answer offSubnet = answerFrom("198.51.100.12", "b-1");
  offSubnet.offSubnet = true;
  offSubnet.expectedNetwork = "192.0.2.0/24";
  roster.record(offSubnet);
  EXPECT_EQ(roster.last().isNew, true);
  // An IPv4-mapped IPv6 sender counts as the plain IPv4 device of the list. It is recorded after
  // the new device but written ahead of it, in its old place.
  roster.record(answerFrom("::ffff:198.51.100.10", "a-2"));
  EXPECT_EQ(roster.last().isNew, false);
  // The run holds its answer now: the earlier one is let go; the one that did not answer keeps its.
  EXPECT_EQ(known.devices()[0].lastAnswer, "");
  EXPECT_EQ(known.devices()[1].lastAnswer, "\x00\xFF"s);
  EXPECT_EQ(roster.newDevices(), 1U);
  EXPECT_EQ(roster.missing(), 1U);

  std::string text;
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
  // The answer brought no hardware address, so the known one stays, while interface, last_seen and
  // the last answer are the run's.
  EXPECT_EQ(answered["mac"], "02:00:00:00:00:01");
  EXPECT_EQ(answered["first_seen"], rfc3339(day1));
  EXPECT_EQ(answered["last_seen"], rfc3339(day2));
  EXPECT_EQ(answered["answers"], 6);
  EXPECT_EQ(answered["last_answer_base64"], "YS0y");
  EXPECT_FALSE(answered.contains("off_subnet") || answered.contains("expected_network"));
  const auto& kept = json["devices"][1];
  EXPECT_EQ(kept["last_seen"], rfc3339(day1 + 1h));
  EXPECT_EQ(kept["answers"], 2);
  EXPECT_EQ(kept["off_subnet"], true);
  EXPECT_EQ(kept["expected_network"], "203.0.113.0/24");
  const auto& added = json["devices"][2];
  EXPECT_EQ(added["address"], "198.51.100.12");
  EXPECT_FALSE(added.contains("mac"));
  EXPECT_EQ(added["off_subnet"], true);
  EXPECT_EQ(added["expected_network"], "192.0.2.0/24");

  const KnownFileRead read = readKnownFile(text);
  ASSERT_EQ(read.problem, "");
  const auto& devices = read.devices.devices();
  ASSERT_EQ(devices.size(), 3U);
  EXPECT_EQ(devices[1].lastAnswer, "\x00\xFF"s);
  EXPECT_EQ(devices[1].name, "hall camera");
  EXPECT_EQ(devices[1].vendor, "Vantrell");
  EXPECT_EQ(devices[1].lastSeen, day1 + 1h);
  EXPECT_TRUE(devices[1].offSubnet);
  EXPECT_EQ(devices[1].expectedNetwork, "203.0.113.0/24");
  EXPECT_FALSE(devices[0].offSubnet);
  EXPECT_EQ(devices[2].firstSeen, day2);
  EXPECT_TRUE(devices[2].offSubnet);
  EXPECT_EQ(devices[2].expectedNetwork, "192.0.2.0/24");
  EXPECT_EQ(read.devices.find("198.51.100.12", ""), 2U);

  // From a file, in blocks, the same; a file much larger than a block reads too.
  std::string large = text;
  // The search starts before the final newline, so it finds the one ahead of "]}" and the spaces
  // land after the last device, where JSON allows any number of them.
  large.insert(large.rfind('\n', large.size() - 2), std::string(200000, ' '));
  for (const std::string& written : {text, large}) {
    const KnownFileRead fromFile = readThroughFile(written);
    ASSERT_EQ(fromFile.problem, "");
    EXPECT_FALSE(fromFile.failure);
    ASSERT_EQ(fromFile.devices.size(), 3U);
    EXPECT_EQ(fromFile.devices.devices()[1].lastAnswer, "\x00\xFF"s);
    EXPECT_EQ(fromFile.devices.devices()[2].address, "198.51.100.12");
  }
}

TEST(KnownFile, AFileThatCannotBeReadSaysWhy) {
  // A folder opens for reading, but reading from it fails with EISDIR, so the error arises in the
  // read itself and is reported through failure with its code.
  const Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const KnownFileRead read = readKnownFile(folder);
  ASSERT_TRUE(read.failure);
  EXPECT_EQ(read.failure->code, EISDIR);
}

TEST(KnownFile, AnEmptyListReadsBack) {
  const Roster roster(3, nullptr);
  std::string text;
  appendKnownFile(text, roster);
  EXPECT_EQ(text, "{\"format\":\"device-search known devices\",\"version\":1,\"devices\":[\n]}\n");
  EXPECT_EQ(readKnownFile(text).problem, "");
}

TEST(KnownFile, AnythingButWhatTheToolWritesIsRefusedWithWhatIsWrong) {
  // Left open after the bracket of the list; the cases that use it add their devices and, where
  // the JSON is meant to be whole, the closing.
  const std::string head = R"({"format":"device-search known devices","version":1,"devices":[)";
  const std::string good =
      R"("address":"198.51.100.2","first_seen":"2026-12-15T10:47:31.123456Z",)"
      R"("last_seen":"2026-12-15T10:47:31.123456Z","answers":3,"last_answer_base64":"YS0x")";
  const struct {
    std::string text;
    // Devices are counted from 1. A bad value is reported ahead of missing members: {"answers":-1}
    // also lacks an address, yet the message is about answers.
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
      {head + R"({"off_subnet":"yes"}]})", "device 1: \"off_subnet\" is not true or false"},
      {head + R"({"first_seen":"yesterday"}]})",
       "device 1: \"first_seen\" is not a time such as \"2026-12-15T10:47:31.123456Z\""},
      {head + R"({"last_answer_base64":"YS0"}]})",
       "device 1: \"last_answer_base64\" is not base64"},
      {head + "{\"name\":\"\xFF\"}]}", "not valid JSON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readKnownFile(c.text).problem, c.problem) << c.text;
    EXPECT_EQ(readThroughFile(c.text).problem, c.problem) << c.text;
  }
}

TEST(KnownFile, TrimmingForgetsTheLongUnseenThenKeepsTheLatestInFileOrder) {
  const struct {
    std::vector<int> hoursSeen;  // after day1, one device each, in file order
    // A device seen at this very hour stays: with 3, those of hours 5, 4 and 3 are kept, and those
    // of 1 and 2 are forgotten.
    int forgetBeforeHour;
    std::size_t capacity;
    std::vector<int> kept;  // places in the file
    // Counts only those cut for want of room, not the forgotten: with hour 3 and capacity 2, hours
    // 1 and 2 are forgotten, 5 and 4 are kept and 3 makes 1 over.
    std::size_t over;
  } cases[] = {
      {{5, 1, 4, 2, 3}, 0, 10, {0, 1, 2, 3, 4}, 0},
      {{5, 1, 4, 2, 3}, 0, 3, {0, 2, 4}, 2},
      {{5, 1, 4, 2, 3}, 3, 10, {0, 2, 4}, 0},
      {{5, 1, 4, 2, 3}, 3, 2, {0, 2}, 1},
      // Seen at the same time: the first in the file stay.
      {{2, 2, 2, 1}, 0, 2, {0, 1}, 2},
      {{1, 1}, 0, 0, {}, 2},
  };
  for (const auto& c : cases) {
    KnownDevices known;
    for (std::size_t at = 0; at < c.hoursSeen.size(); ++at) {
      // The last number of the address is the device's place before trimming, which is read back
      // from it below.
      const std::string address = "198.51.100." + std::to_string(at);
      KnownDevice device = knownDevice(address.c_str(), "a", 1);
      device.lastSeen = day1 + std::chrono::hours(c.hoursSeen[at]);
      ASSERT_TRUE(known.add(device));
    }
    EXPECT_EQ(known.trim(day1 + std::chrono::hours(c.forgetBeforeHour), c.capacity), c.over);
    std::vector<int> kept;
    for (const KnownDevice& device : known.devices()) {
      kept.push_back(std::stoi(device.address.substr(device.address.rfind('.') + 1)));
      // Trimming shifts places, so the lookup has to follow: place 4 becomes 2 when only 0, 2 and
      // 4 remain.
      EXPECT_EQ(known.find(device.address, ""), kept.size() - 1);
    }
    EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.hoursSeen) << " " << c.capacity;
  }
}

// Made-up senders can't grow the file: after a run, it holds the knownCapacity devices seen last,
// each with at most keptAnswerBytes of its answer; and a file over the bound is cut back on load,
// with how many went.
TEST(KnownFile, HoldsTheDevicesSeenLastUpToItsBoundWithAnswersCutShort) {
  KnownDevices known;
  for (std::size_t at = 0; at < knownCapacity; ++at) {
    // Split into two groups of at most four digits, as an IPv6 group allows: 49999 gives
    // 2001:db8:1::4:9999.
    const std::string address =
        "2001:db8:1::" + std::to_string(at / 10000) + ":" + std::to_string(at % 10000);
    KnownDevice device = knownDevice(address.c_str(), "earlier", 1);
    device.lastSeen = day1 + std::chrono::seconds(at);
    ASSERT_TRUE(known.add(std::move(device)));
  }
  Roster roster(3, &known);
  const std::string longAnswer(1000, 'x');
  for (const char* address : {"198.51.100.1", "198.51.100.2", "198.51.100.3"}) {
    roster.record(answerFrom(address, longAnswer));
  }
  // Already known, so it takes no new place: room is needed for three devices, not four.
  roster.record(answerFrom("2001:db8:1::4:9999", "again"));

  std::string text;
  appendKnownFile(text, roster);
  KnownFileRead read = readKnownFile(text);
  ASSERT_EQ(read.problem, "");
  EXPECT_EQ(read.overBound, 0U);
  const auto& devices = read.devices.devices();
  ASSERT_EQ(devices.size(), knownCapacity);
  // The three seen longest ago made room for the three new ones.
  EXPECT_EQ(devices.front().address, "2001:db8:1::0:3");
  EXPECT_EQ(devices[devices.size() - 4].address, "2001:db8:1::4:9999");
  EXPECT_EQ(devices[devices.size() - 4].lastAnswer, "again");
  EXPECT_EQ(devices.back().address, "198.51.100.3");
  EXPECT_EQ(devices.back().lastAnswer, longAnswer.substr(0, keptAnswerBytes));

  // Forgotten: those not seen since day1 + 40000 s.
  text.clear();
  appendKnownFile(text, roster, day1 + std::chrono::seconds(40000));
  // The devices seen at seconds 0 to 39999 are gone and that of 40000 stays, which leaves
  // knownCapacity - 40000 known ones and the three new.
  EXPECT_EQ(readKnownFile(text).devices.size(), knownCapacity - 40000 + 3);

  // A file of more than the bound, as a hand-made one may be.
  const std::string extra = R"({"address":"192.0.2.1","first_seen":"2026-12-13T10:00:00.000000Z",)"
                            R"("last_seen":"2026-12-13T10:00:00.000000Z","answers":1,)"
                            R"("last_answer_base64":""},)";
  text.clear();
  appendKnownFile(text, roster);
  std::string over = text;
  // Two past the bracket skips the newline as well and makes this the first device; extra ends in
  // a comma to join the next.
  over.insert(over.find('[') + 2, extra);
  read = readKnownFile(over);
  ASSERT_EQ(read.problem, "");
  EXPECT_EQ(read.overBound, 1U);
  EXPECT_EQ(read.devices.size(), knownCapacity);
  EXPECT_FALSE(read.devices.find("192.0.2.1", ""));
}

}  // namespace
}  // namespace ds
