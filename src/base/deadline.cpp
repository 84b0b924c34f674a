#include "base/deadline.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ds {

Deadline earlier(Deadline first, Deadline second) {
  if (!first || (second && *second < *first)) {
    return second;
  }
  return first;
}

int pollMs(Deadline deadline, int longest) {
  if (!deadline) {
    return longest;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
  const int leftMs =
      static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
  return longest < 0 ? leftMs : std::min(longest, leftMs);
}

}  // namespace ds
