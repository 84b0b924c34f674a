#include "search/receive_pause.hpp"

#include <algorithm>

namespace ds {
namespace {

constexpr std::size_t chargedBeyondPayload = 2048;
constexpr std::size_t pauseShare = 4;

}  // namespace

std::chrono::microseconds gatherPause(std::size_t answers, std::size_t bytes,
                                      std::chrono::nanoseconds span, std::size_t bufferBytes) {
  if (answers == 0 || span <= std::chrono::nanoseconds::zero()) {
    return std::chrono::microseconds::zero();
  }
  const std::size_t charged = bytes + answers * chargedBeyondPayload;
  // Time to fill = span * bufferBytes / charged; in floating point, as span may be long.
  const double fill = static_cast<double>(span.count()) * static_cast<double>(bufferBytes) /
                      static_cast<double>(charged);
  const double pauseNs = std::min(
      fill / pauseShare, static_cast<double>(std::chrono::nanoseconds{longestGatherPause}.count()));
  const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::nanoseconds{static_cast<std::int64_t>(pauseNs)});
  return pause < shortestGatherPause ? std::chrono::microseconds::zero() : pause;
}

}  // namespace ds
