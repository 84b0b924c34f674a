// How long the receiving thread lets answers gather in the socket between two receives.
#pragma once

#include <chrono>
#include <cstddef>

namespace ds {

// The longest pause: long enough that a slow flow of answers comes in batches.
inline constexpr std::chrono::microseconds longestGatherPause{250};
// Below this a pause saves no wake-up worth having: the next receive goes at once.
inline constexpr std::chrono::microseconds shortestGatherPause{20};

// After a receive of `answers` answers holding `bytes` of payload, which took all there was and
// which came over `span` (from the answer received before them to the last of them), how long to
// wait before the next: a quarter of the time the socket's buffer of `bufferBytes` takes to fill
// at that rate, at most longestGatherPause, and none where that is under shortestGatherPause. The
// host charges a datagram to the buffer for more than its payload; each is reckoned at its
// payload and 2 KiB more, above what a host is seen to charge, so that the pause errs short.
std::chrono::microseconds gatherPause(std::size_t answers, std::size_t bytes,
                                      std::chrono::nanoseconds span, std::size_t bufferBytes);

}  // namespace ds
