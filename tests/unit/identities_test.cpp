#include "search/identities.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ds {
namespace {

using namespace std::chrono_literals;

Answer answerFrom(const char* address) {
  Answer answer;
  answer.time = WallClock::now();
  answer.sender = *Address::parse(address, 40000);
  return answer;
}

// However many senders a flood makes up, no more than the capacity are kept: a sender that is
// known stays known, a new one past it gets nothing looked up.
TEST(Identities, KeepNoMoreHardwareAddressesThanTheirCapacity) {
  Identities identities(true, false, 2);
  for (const char* sender :
       {"2001:db8:1::1", "2001:db8:1::2", "2001:db8:1::3", "2001:db8:1::1", "2001:db8:1::4"}) {
    identities.of(answerFrom(sender));
  }
  EXPECT_EQ(identities.senders(), 2U);
}

// Nor does a flood ask for more names: with no room, not even the hosts file's own is asked for.
// (Only 127.0.0.1, which the hosts file names, is looked up: no lookup here may go to DNS.)
TEST(Identities, AskForNoMoreNamesThanTheirCapacity) {
  std::string named;
  for (const std::size_t capacity : {1, 0}) {
    Identities identities(false, true, capacity);
    identities.of(answerFrom("127.0.0.1"));
    identities.settle(5s);
    const std::string name(identities.knownName(*Address::parse("127.0.0.1", 40000)));
    if (capacity == 1) {
      if (name.empty()) {
        GTEST_SKIP() << "the hosts file names no 127.0.0.1";
      }
    } else {
      EXPECT_EQ(name, "");
    }
  }
}

}  // namespace
}  // namespace ds
