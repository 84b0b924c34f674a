#include "search/pacer.hpp"

#include <algorithm>

namespace ds {

Pacer::Pacer(unsigned perSecond)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                std::max(perSecond, 1U)),
      burst_(std::clamp<std::uint32_t>(perSecond / 1000, 1, mostInBurst)),
      mostAtOnce_(burst_ == 1 ? 1 : burst_ * burstsBehind) {}

bool Pacer::fellBehind(Clock::time_point now) const {
  return now - beat_ > std::max<Clock::duration>(interval_, catchUpWithin);
}

std::uint32_t Pacer::dueAt(Clock::time_point now) const {
  if (now < due_) {
    return 0;
  }
  if (fellBehind(now)) {
    return burst_;  // the count starts afresh
  }
  const auto behind = static_cast<std::uint64_t>((now - beat_) / interval_) + 1;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(behind, burst_, mostAtOnce_));
}

void Pacer::sent(Clock::time_point now, std::uint32_t count) {
  const Clock::duration span = interval_ * count;
  if (fellBehind(now)) {
    beat_ = now + span;
    due_ = beat_;
    return;
  }
  beat_ += span;
  due_ = std::max(beat_, now + span / 2);
}

}  // namespace ds
