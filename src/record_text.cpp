/*
 * Turns times and raw bytes into text by appending to the caller's string, so one buffer can take
 * several pieces without being cleared. Times are split into UTC calendar and clock fields that
 * share one zero-padding helper, while Base64 works on groups of three bytes and then fills up the
 * remainder.
 */
#include "record_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace ds {
namespace {

// Counts the digits first, then adds the zeros that are missing: 7 at width 2 gives "07". A value
// longer than the width is written whole, never cut.
void appendPadded(std::string& out, long long value, int width) {
  std::array<char, 24> digits{};
  char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  for (auto length = end - digits.data(); length < width; ++length) {
    out += '0';
  }
  out.append(digits.data(), end);
}

}  // namespace

void appendRfc3339(std::string& out, WallClock::time_point time) {
  using namespace std::chrono;
  const auto micros = time_point_cast<microseconds>(time);
  // Rounding down rather than toward zero keeps the time of day non-negative before 1970 too.
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  appendPadded(out, static_cast<int>(date.year()), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  appendPadded(out, clock.hours().count(), 2);
  out += ':';
  appendPadded(out, clock.minutes().count(), 2);
  out += ':';
  appendPadded(out, clock.seconds().count(), 2);
  out += '.';
  // The subseconds count microseconds because of the cast above, hence six digits: 250 ms gives
  // "250000".
  appendPadded(out, clock.subseconds().count(), 6);
  out += 'Z';
}

std::string rfc3339(WallClock::time_point time) {
  std::string out;
  appendRfc3339(out, time);
  return out;
}

void appendBase64(std::string& out, std::string_view bytes) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    // The cast to an unsigned byte keeps bytes from 0x80 up from spreading sign bits over the rest
    // of the group.
    const std::uint32_t group = (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 16U) |
                                (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 8U) |
                                static_cast<std::uint8_t>(bytes[at + 2]);
    out += alphabet[(group >> 18U) & 0x3FU];
    out += alphabet[(group >> 12U) & 0x3FU];
    out += alphabet[(group >> 6U) & 0x3FU];
    out += alphabet[group & 0x3FU];
  }
  const std::size_t left = bytes.size() - at;
  if (left == 0) {
    return;
  }
  // One or two bytes are left, placed at the top of the group as if zeros followed: "M" gives
  // "TQ==" and "Ma" gives "TWE=".
  std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 16U;
  if (left == 2) {
    group |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 8U;
  }
  out += alphabet[(group >> 18U) & 0x3FU];
  out += alphabet[(group >> 12U) & 0x3FU];
  out += left == 2 ? alphabet[(group >> 6U) & 0x3FU] : '=';
  out += '=';
}

}  // namespace ds
