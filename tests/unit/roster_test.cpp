#include "search/roster.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ds {
namespace {

using namespace std::chrono_literals;

// `address` must be a valid numeric address, as the parse result is dereferenced unchecked.
// `scope` is the zone that tells link-local addresses apart.
Answer answerFrom(const char* address, std::uint16_t port, std::string_view payload,
                  unsigned scope = 0) {
  Answer answer;
  answer.time = WallClock::time_point{} + 1s;
  answer.sender = *Address::parse(address, port, scope);
  answer.payload = payload;
  answer.interface = "ds0";
  return answer;
}

TEST(Roster, ADeviceIsItsAddressAndZoneNotItsPort) {
  Roster roster(3);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "a")), DeviceChange::appeared);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4001, "a")), DeviceChange::none);
  // The same IPv4 address reaching a dual-stack socket mapped is the same device.
  EXPECT_EQ(roster.record(answerFrom("::ffff:198.51.100.2", 4002, "a")), DeviceChange::none);
  EXPECT_EQ(roster.record(answerFrom("fe80::2", 4000, "a", 2)), DeviceChange::appeared);
  EXPECT_EQ(roster.record(answerFrom("fe80::2", 4000, "a", 3)), DeviceChange::appeared);
  ASSERT_EQ(roster.size(), 3U);
  const Device& first = roster.devices().front();
  EXPECT_EQ(first.address, "198.51.100.2");
  EXPECT_EQ(first.answers, 3U);
  EXPECT_EQ(first.lastPort, 4002);
  EXPECT_EQ(first.interface, "ds0");
}

TEST(Roster, KeepsAsMuchOfEachAnswerAsAskedAndSeesAChangeInIt) {
  Roster roster(3, nullptr, rosterCapacity, 4);
  roster.record(answerFrom("198.51.100.2", 4000, "abcdef"));
  EXPECT_EQ(roster.last().lastPayload, "abcd");
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "abcdXY")), DeviceChange::none);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "abc")), DeviceChange::changed);
}

TEST(Roster, ChangesGoneAndBack) {
  Roster roster(2);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "v1")), DeviceChange::appeared);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "v2")), DeviceChange::changed);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "v2")), DeviceChange::none);
  // Answered at pass 0; it misses passes 1 and 2, and is gone when pass 3 is sent.
  EXPECT_TRUE(roster.probed().empty());
  EXPECT_TRUE(roster.probed().empty());
  const auto gone = roster.probed();
  ASSERT_EQ(gone.size(), 1U);
  EXPECT_EQ(gone.front()->address, "198.51.100.2");
  EXPECT_EQ(roster.present(), 0U);
  EXPECT_TRUE(roster.probed().empty());
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "v3")), DeviceChange::back);
  EXPECT_EQ(roster.present(), 1U);
  EXPECT_EQ(roster.last().lastPayload, "v3");
}

// Another device took the address: the same answer from a new hardware address is a change. A
// first hardware address found, or none found, is not.
TEST(Roster, ANewHardwareAddressIsAChange) {
  const struct {
    const char* mac;
    DeviceChange change;
  } answers[] = {
      {"", DeviceChange::appeared},
      {"00:1a:7c:42:00:01", DeviceChange::none},
      {"00:1a:7c:42:00:01", DeviceChange::none},
      {"", DeviceChange::none},
      {"00:1a:7c:42:00:99", DeviceChange::changed},
      {"00:1a:7c:42:00:99", DeviceChange::none},
  };
  Roster roster(2);
  for (const auto& a : answers) {
    Answer answer = answerFrom("198.51.100.2", 4000, "same");
    answer.identity.mac = a.mac;
    EXPECT_EQ(roster.record(answer), a.change) << a.mac;
  }
  EXPECT_EQ(roster.last().mac, "00:1a:7c:42:00:99");
}

// A pass is counted before its probes leave, so an answer to it can't come first; a pass that sent
// nothing asked nobody.
TEST(Roster, APassThatSentNothingIsMissedByNobody) {
  Roster roster(1);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "a")), DeviceChange::appeared);
  for (int pass = 0; pass < 5; ++pass) {
    EXPECT_TRUE(roster.probed().empty()) << pass;
    roster.unprobed();
  }
  EXPECT_TRUE(roster.probed().empty());
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "a")), DeviceChange::none);
  EXPECT_TRUE(roster.probed().empty());
  EXPECT_EQ(roster.probed().size(), 1U);
}

TEST(Roster, BeyondItsCapacityAnswersAreCountedNotFollowed) {
  Roster roster(3, nullptr, 2);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "a")), DeviceChange::appeared);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.3", 4000, "a")), DeviceChange::appeared);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.4", 4000, "a")), DeviceChange::none);
  EXPECT_EQ(roster.record(answerFrom("198.51.100.4", 4000, "b")), DeviceChange::none);
  // The devices it follows go on as before.
  EXPECT_EQ(roster.record(answerFrom("198.51.100.2", 4000, "b")), DeviceChange::changed);
  EXPECT_EQ(roster.size(), 2U);
  EXPECT_EQ(roster.untracked(), 2U);
  EXPECT_EQ(roster.last().address, "198.51.100.2");
}

}  // namespace
}  // namespace ds
