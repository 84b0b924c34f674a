// One answer: a datagram that reached the reply port, with when, from whom and on which interface.
#pragma once

#include <chrono>
#include <string_view>

#include "net/address.hpp"

namespace ds {

using WallClock = std::chrono::system_clock;

// Who sent an answer, for the outputs that show it: its hardware address as text, its maker (or
// that the address is locally administered, which has none) and its name; each empty where it is
// not known or not asked for.
struct SenderIdentity {
  std::string_view mac;
  std::string_view vendor;
  bool localMac = false;
  std::string_view name;
};

struct Answer {
  WallClock::time_point time;
  Address sender;
  // The interface it came in on; 0 where the host did not say.
  unsigned interfaceIndex = 0;
  // Names of that interface and of the sender's zone (link-local senders only); empty where the
  // host knows none.
  std::string_view interface;
  std::string_view zone;
  // Its bytes, 0 to maxAnswerSize of them.
  std::string_view payload;
  SenderIdentity identity;
};

}  // namespace ds
