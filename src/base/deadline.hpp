// Waiting until a time that may never come: how long poll() may wait so as not to pass it.
#pragma once

#include <chrono>
#include <optional>

namespace ds {

using SteadyClock = std::chrono::steady_clock;
// A time on the clock that is never set back; none where there is no bound.
using Deadline = std::optional<SteadyClock::time_point>;

// The earlier of the two, where either is set.
Deadline earlier(Deadline first, Deadline second);

// How many milliseconds poll() may wait so as not to pass `deadline`: rounded up, never below 0,
// and no longer than `longest` (-1: no longer bound). `longest` where there is no deadline.
int pollMs(Deadline deadline, int longest = -1);

}  // namespace ds
