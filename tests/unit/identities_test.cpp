#include "search/identities.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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

// True where the hosts file names 127.0.0.1, so that its lookup never goes to DNS.
bool hostsFileNamesLoopback() {
  std::ifstream hosts("/etc/hosts");
  for (std::string line; std::getline(hosts, line);) {
    std::istringstream fields(line);
    std::string address;
    std::string name;
    if (fields >> address >> name && address == "127.0.0.1") {
      return true;
    }
  }
  return false;
}

// Nor does a flood ask for more names: with no room, not even the hosts file's own is asked for.
// Only 127.0.0.1 is looked up, and only where the hosts file names it: no test may ask DNS.
TEST(Identities, AskForNoMoreNamesThanTheirCapacity) {
  if (!hostsFileNamesLoopback()) {
    GTEST_SKIP() << "the hosts file names no 127.0.0.1";
  }
  for (const std::size_t capacity : {1, 0}) {
    SCOPED_TRACE(capacity);
    Identities identities(false, true, capacity);
    identities.of(answerFrom("127.0.0.1"));
    identities.settle(5s);
    const std::string name(identities.knownName(*Address::parse("127.0.0.1", 40000)));
    EXPECT_EQ(name.empty(), capacity == 0) << name;
  }
}

}  // namespace
}  // namespace ds
