/*
 * Checks the progress line: addresses probed, the total, and the time left at the given rate.
 */
#include "text/progress_text.hpp"

#include <gtest/gtest.h>

namespace ds {
namespace {

// The time left is the remaining addresses over the rate, rounded up to a second: 3072 / 100 =
// 30.72 gives 31 s. From an hour on, the seconds are cut: 10486 s is 2 h 54 min. More probed than
// the total gives 0 s, where an unsigned difference would wrap.
TEST(ProgressText, HowFarHowLongAndTheRate) {
  const struct {
    std::uint64_t probed;
    std::uint64_t total;
    unsigned rate;
    const char* text;
  } cases[] = {
      {0, 4096, 100,
       "device-search: 0 of 4096 addresses probed in this pass, about 41 s to go at --rate 100\n"},
      {1024, 4096, 100,
       "device-search: 1024 of 4096 addresses probed in this pass, about 31 s to go at --rate "
       "100\n"},
      {0, 65534, 100,
       "device-search: 0 of 65534 addresses probed in this pass, about 10 min 56 s to go at "
       "--rate 100\n"},
      {0, 1048576, 100,
       "device-search: 0 of 1048576 addresses probed in this pass, about 2 h 54 min to go at "
       "--rate 100\n"},
      {4096, 4096, 1000,
       "device-search: 4096 of 4096 addresses probed in this pass, about 0 s to go at --rate "
       "1000\n"},
      {5000, 4096, 1000,
       "device-search: 5000 of 4096 addresses probed in this pass, about 0 s to go at --rate "
       "1000\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressText(c.probed, c.total, c.rate), c.text) << c.probed << " of " << c.total;
  }
}

}  // namespace
}  // namespace ds
