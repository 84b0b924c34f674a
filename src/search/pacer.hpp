// The spacing of probes sent at a rate: evenly, never two closer than half the interval, and the
// backlog of a long stall left out rather than sent in a rush afterwards. Above 1,000 a second,
// where a wake-up per probe would cost more than the probes, they leave in bursts of about a
// millisecond's worth.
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

  // How many may leave together at `now`: those due on the even beat by then, at least one once
  // due() has come, at most burst(); 0 before.
  [[nodiscard]] std::uint32_t dueAt(Clock::time_point now) const;

  // `count` probes left at `now`. Behind the beat by up to `catchUpWithin` (or one interval, where
  // that is longer), the next ones catch up, at most at twice the rate, so that a busy host's late
  // wake-ups cost no probes; further behind, the count starts afresh from `now`.
  void sent(Clock::time_point now, std::uint32_t count = 1);

  static constexpr std::chrono::seconds catchUpWithin{1};
  // The most probes sent together.
  static constexpr std::uint32_t mostInBurst = 64;

  [[nodiscard]] Clock::duration interval() const { return interval_; }
  [[nodiscard]] std::uint32_t burst() const { return burst_; }

 private:
  Clock::duration interval_;
  std::uint32_t burst_;
  // Where the next probe falls on the even beat, and when it may leave: no sooner than half the
  // last burst's span after it.
  Clock::time_point beat_{};
  Clock::time_point due_{};
};

}  // namespace ds
