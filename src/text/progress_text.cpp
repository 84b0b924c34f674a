/*
 * Words the state of a pass as one line, estimating the time left from the rate.
 */
#include "text/progress_text.hpp"

#include <algorithm>

namespace ds {
namespace {

void appendDuration(std::string& out, std::uint64_t seconds) {
  if (seconds >= 3600) {
    // Whole minutes only: 3725 seconds reads "1 h 2 min".
    out += std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
  } else if (seconds >= 60) {
    out += std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  } else {
    out += std::to_string(seconds) + " s";
  }
}

}  // namespace

std::string progressText(std::uint64_t probed, std::uint64_t total, unsigned rate) {
  // A rate of 0 counts as 1, which keeps the division below defined.
  const std::uint64_t perSecond = std::max(rate, 1U);
  // Capped so that a count past the total leaves 0 instead of wrapping around.
  const std::uint64_t left = total - std::min(probed, total);
  std::string out = "device-search: " + std::to_string(probed) + " of " + std::to_string(total) +
                    " addresses probed in this pass, about ";
  appendDuration(out, (left + perSecond - 1) / perSecond);
  out += " to go at --rate " + std::to_string(perSecond) + "\n";
  return out;
}

}  // namespace ds
