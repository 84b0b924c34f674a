#include "search/pacer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ds {
namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;

TEST(Pacer, SpacesProbesEvenlyAtTheRate) {
  for (const unsigned rate : {1U, 50U, 100U, 1000U, 100000U}) {
    Pacer pacer(rate);
    EXPECT_EQ(pacer.interval(), std::chrono::nanoseconds(1s) / rate);
    const Clock::time_point start{1h};
    EXPECT_LE(pacer.due(), start) << "the first probe leaves at once";
    Clock::time_point now = start;
    for (unsigned i = 0; i < rate; ++i) {
      pacer.sent(now);
      now = pacer.due();
    }
    // One second of probes, sent each on time, ends a second after the first.
    EXPECT_EQ(now - start, std::chrono::nanoseconds(1s)) << rate;
  }
}

TEST(Pacer, CatchesUpOnASmallDelayWithoutTwoProbesAtOnce) {
  Pacer pacer(100);  // 10 ms apart
  const Clock::time_point start{1h};
  pacer.sent(start);
  const struct {
    Clock::duration sentAt;  // after start
    Clock::duration nextDue;
  } steps[] = {
      {10ms, 20ms},                // on time
      {28ms, 33ms},                // 8 ms late: half an interval on, then back on the beat
      {33ms, 40ms}, {43ms, 50ms},  // 3 ms late: the next is still on the beat
      {50ms, 60ms},
  };
  for (const auto& step : steps) {
    pacer.sent(start + step.sentAt);
    EXPECT_EQ(pacer.due() - start, step.nextDue)
        << std::chrono::duration_cast<std::chrono::milliseconds>(step.sentAt).count();
  }
}

TEST(Pacer, ALongerDelayIsMadeUpAtTwiceTheRateAtMost) {
  Pacer pacer(100);
  const Clock::time_point start{1h};
  pacer.sent(start);
  pacer.sent(start + 40ms);  // 30 ms behind the beat
  Clock::time_point last = start + 40ms;
  std::vector<Clock::duration> gaps;
  for (int i = 0; i < 8; ++i) {
    gaps.push_back(pacer.due() - last);
    last = pacer.due();
    pacer.sent(last);
  }
  EXPECT_EQ(gaps, (std::vector<Clock::duration>{5ms, 5ms, 5ms, 5ms, 5ms, 5ms, 10ms, 10ms}));
  EXPECT_EQ(pacer.due() - start, 100ms) << "back on the beat";
}

TEST(Pacer, TheBacklogOfALongStallIsLeftOut) {
  for (const unsigned rate : {100U, 1U}) {
    Pacer pacer(rate);
    const Clock::time_point start{1h};
    pacer.sent(start);
    const Clock::time_point late = start + pacer.interval() + 1500ms;
    pacer.sent(late);
    EXPECT_EQ(pacer.due() - late, pacer.interval()) << rate;
  }
}

TEST(Pacer, AboveAThousandASecondProbesLeaveInBurstsOfAMillisecond) {
  const struct {
    unsigned rate;
    std::uint32_t burst;
  } cases[] = {{100, 1}, {1000, 1}, {1999, 1}, {5000, 5}, {50000, 50}, {1000000, 64}};
  for (const auto& c : cases) {
    Pacer pacer(c.rate);
    EXPECT_EQ(pacer.burst(), c.burst) << c.rate;
    const Clock::time_point start{1h};
    EXPECT_EQ(pacer.dueAt(start), c.burst) << c.rate << ": the first burst leaves at once";
    pacer.sent(start, c.burst);
    EXPECT_EQ(pacer.dueAt(pacer.due() - 1ns), 0U) << c.rate;
    // On time, one burst at a time, evenly: a second of probes takes a second.
    Clock::time_point now = start;
    std::uint64_t sent = c.burst;
    while (sent < c.rate) {
      now = pacer.due();
      const std::uint32_t count = pacer.dueAt(now);
      ASSERT_GE(count, 1U);
      pacer.sent(now, count);
      sent += count;
    }
    EXPECT_EQ(pacer.due() - start, pacer.interval() * sent) << c.rate;
  }
}

TEST(Pacer, ABurstBehindTakesWhatIsDueAndCatchesUpAtTwiceTheRate) {
  Pacer pacer(50000);  // 20 us apart, 50 a burst
  const Clock::time_point start{1h};
  pacer.sent(start, 50);
  // Woken 3 ms late: 150 are due, a burst of 50 leaves, the next half its span later.
  const Clock::time_point late = start + 1ms + 3ms;
  EXPECT_EQ(pacer.dueAt(late), 50U);
  pacer.sent(late, 50);
  EXPECT_EQ(pacer.due() - late, 500us);
  // A partial burst moves the beat by what left.
  pacer.sent(pacer.due(), 7);
  EXPECT_EQ(pacer.due() - (late + 500us), 70us);
}

}  // namespace
}  // namespace ds
