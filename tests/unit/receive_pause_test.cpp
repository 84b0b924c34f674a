#include "search/receive_pause.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace ds {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A stock buffer for an ordinary user: 212,992 bytes asked for, doubled by the host.
constexpr std::size_t stockBuffer = 425984;

struct PauseCase {
  const char* what;
  std::size_t answers;
  std::size_t bytes;
  nanoseconds span;
  std::size_t buffer;
  microseconds pause;
};

TEST(GatherPause, IsAShareOfTheTimeTheBufferTakesToFillAtTheRateJustSeen) {
  const PauseCase cases[] = {
      {"a slow flow waits the longest pause", 1, 13, milliseconds{10}, stockBuffer,
       longestGatherPause},
      {"a long quiet before a burst is no reason to wait long", 3, 3072, milliseconds{5000},
       stockBuffer, longestGatherPause},
      // 10 answers of 1 KiB in 20 us: 30,720 bytes charged, 425,984 fill in 277 us.
      {"1 KiB answers at 500,000 a second", 10, 10240, microseconds{20}, stockBuffer,
       microseconds{69}},
      // 20 answers of 64 B in 20 us: 42,240 bytes charged, a fill in 201 us.
      {"64 B answers at a million a second", 20, 1280, microseconds{20}, stockBuffer,
       microseconds{50}},
      {"a larger buffer holds longer", 20, 1280, microseconds{20}, stockBuffer * 2,
       microseconds{100}},
      {"answers faster than a pause could hold: none", 60, 61440, microseconds{20}, stockBuffer,
       microseconds{0}},
      {"one answer with nothing before it: none", 1, 64, nanoseconds{0}, stockBuffer,
       microseconds{0}},
      {"time stamps that go back: none", 4, 256, nanoseconds{-1000}, stockBuffer, microseconds{0}},
      {"no answers: none", 0, 0, microseconds{100}, stockBuffer, microseconds{0}},
  };
  for (const PauseCase& c : cases) {
    EXPECT_EQ(gatherPause(c.answers, c.bytes, c.span, c.buffer), c.pause) << c.what;
  }
}

}  // namespace
}  // namespace ds
