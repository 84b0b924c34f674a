#include "search/pacer.hpp"

#include <algorithm>

namespace ds {

Pacer::Pacer(unsigned perSecond)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                std::max(perSecond, 1U)) {}

void Pacer::sent(Clock::time_point now) {
  if (now - beat_ > std::max<Clock::duration>(interval_, catchUpWithin)) {
    beat_ = now + interval_;
    due_ = beat_;
    return;
  }
  beat_ += interval_;
  due_ = std::max(beat_, now + interval_ / 2);
}

}  // namespace ds
