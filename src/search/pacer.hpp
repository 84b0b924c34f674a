// The spacing of probes sent at a rate: evenly, never two closer than half the interval, and the
// backlog of a long stall left out rather than sent in a rush afterwards. Above 1,000 a second,
// where a wake-up per probe would cost more than the probes, they leave in bursts of about a
// millisecond's worth; behind the beat, in larger ones, so that a busy host's late wake-ups do
// not cap the rate.
#pragma once

#include <chrono>
#include <cstdint>

namespace ds {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `perSecond` is at least 1.
  explicit Pacer(unsigned perSecond);

  // When the next probe may leave; the first may leave at once.
  [[nodiscard]] Clock::time_point due() const { return due_; }

  // How many may leave together at `now`, once due() has come: a burst, or more where more are
  // due on the even beat by then, at most mostAtOnce(); 0 before.
  [[nodiscard]] std::uint32_t dueAt(Clock::time_point now) const;

  // `count` probes left at `now`. Behind the beat by up to `catchUpWithin` (or one interval, where
  // that is longer), the next ones catch up, at most at twice the rate, so that a busy host's late
  // wake-ups cost no probes; further behind, the count starts afresh from `now`.
  void sent(Clock::time_point now, std::uint32_t count = 1);

  static constexpr std::chrono::seconds catchUpWithin{1};
  // The most probes in a burst on the beat.
  static constexpr std::uint32_t mostInBurst = 64;
  // Behind the beat, a burst takes up to this many bursts' worth: wake-ups up to half as many
  // milliseconds late, over and over, still leave the rate whole.
  static constexpr std::uint32_t burstsBehind = 16;

  [[nodiscard]] Clock::duration interval() const { return interval_; }
  [[nodiscard]] std::uint32_t burst() const { return burst_; }
  [[nodiscard]] std::uint32_t mostAtOnce() const { return mostAtOnce_; }

 private:
  // Too far behind the beat to catch up: the count starts afresh.
  [[nodiscard]] bool fellBehind(Clock::time_point now) const;

  Clock::duration interval_;
  std::uint32_t burst_;
  // One at a time where bursts are single probes, so that late wake-ups never send two together.
  std::uint32_t mostAtOnce_;
  // Where the next probe falls on the even beat, and when it may leave: no sooner than half the
  // last burst's span after it.
  Clock::time_point beat_{};
  Clock::time_point due_{};
};

}  // namespace ds
