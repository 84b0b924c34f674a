// The spacing of probes sent at a rate: evenly, never two closer than half the interval, and the
// backlog of a long stall left out rather than sent in a rush afterwards.
#pragma once

#include <chrono>

namespace ds {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `perSecond` is at least 1.
  explicit Pacer(unsigned perSecond);

  // When the next probe may leave; the first may leave at once.
  [[nodiscard]] Clock::time_point due() const { return due_; }

  // A probe left at `now`. Behind the beat by up to `catchUpWithin` (or one interval, where that
  // is longer), the next ones catch up, at most at twice the rate, so that a busy host's late
  // wake-ups cost no probes; further behind, the count starts afresh from `now`.
  void sent(Clock::time_point now);

  static constexpr std::chrono::seconds catchUpWithin{1};

  [[nodiscard]] Clock::duration interval() const { return interval_; }

 private:
  Clock::duration interval_;
  // Where the next probe falls on the even beat, and when it may leave: no sooner than half an
  // interval after the last.
  Clock::time_point beat_{};
  Clock::time_point due_{};
};

}  // namespace ds
