#include "search/pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
    std::uint32_t mostAtOnce;
  } cases[] = {{100, 1, 1},   {1000, 1, 1},     {1999, 1, 1},
               {5000, 5, 80}, {50000, 50, 800}, {1000000, 64, 1024}};
  for (const auto& c : cases) {
    Pacer pacer(c.rate);
    EXPECT_EQ(pacer.burst(), c.burst) << c.rate;
    EXPECT_EQ(pacer.mostAtOnce(), c.mostAtOnce) << c.rate;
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
      ASSERT_EQ(count, c.burst) << c.rate;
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
  // Woken 3 ms late: 151 are due and leave together, the next half their span later.
  const Clock::time_point late = start + 1ms + 3ms;
  EXPECT_EQ(pacer.dueAt(late), 151U);
  pacer.sent(late, 151);
  EXPECT_EQ(pacer.due() - late, 1510us);
  // A partial burst moves the beat by what left.
  pacer.sent(pacer.due(), 7);
  EXPECT_EQ(pacer.due() - (late + 1510us), 70us);
  // Woken 20 ms late, at most sixteen bursts leave together.
  EXPECT_EQ(pacer.dueAt(pacer.due() + 20ms), 800U);
}

TEST(Pacer, WakeUpsLateOverAndOverLeaveTheRateWhole) {
  for (const auto lateBy : {0ms, 1ms, 3ms, 7ms}) {
    Pacer pacer(50000);
    const Clock::time_point start{1h};
    Clock::time_point now = start;
    std::uint64_t sent = 0;
    std::uint32_t largest = 0;
    while (now - start < 2s) {
      const std::uint32_t count = pacer.dueAt(now);
      ASSERT_GE(count, 1U);
      pacer.sent(now, count);
      sent += count;
      largest = std::max(largest, count);
      now = pacer.due() + lateBy;
    }
    // Two seconds' worth, give or take the last burst.
    EXPECT_GE(sent, 100000U - largest) << lateBy.count();
    EXPECT_LE(sent, 100000U + largest) << lateBy.count();
    EXPECT_LE(largest, pacer.mostAtOnce()) << lateBy.count();
  }
}

}  // namespace
}  // namespace ds
