/*
 * Converts the values of a record to text and back: times as RFC 3339 in UTC with six decimals,
 * and bytes as base64. The parsers are strict and accept just the fixed form that the writers
 * produce, returning nothing for other input. decodeBase64 enforces this by encoding its result
 * again and comparing.
 */
#include "text/record_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace ds {
namespace {

void appendPadded(std::string& out, long long value, int width) {
  std::array<char, 24> digits{};
  char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  // Only fills up to `width`; a longer number is written in full, not cut.
  for (auto length = end - digits.data(); length < width; ++length) {
    out += '0';
  }
  out.append(digits.data(), end);
}

// The number of `width` digits at `at`; none where one is not a digit.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t width) {
  // Does not check the bounds itself: the caller must make sure that `text` reaches `at + width`.
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int base64Value(char letter) {
  if (letter >= 'A' && letter <= 'Z') {
    return letter - 'A';
  }
  if (letter >= 'a' && letter <= 'z') {
    return letter - 'a' + 26;
  }
  if (letter >= '0' && letter <= '9') {
    return letter - '0' + 52;
  }
  if (letter == '+') {
    return 62;
  }
  // The -1 covers '=' as well, so padding in the wrong place is rejected by the decoder.
  return letter == '/' ? 63 : -1;
}

}  // namespace

void appendRfc3339(std::string& out, WallClock::time_point time) {
  using namespace std::chrono;
  const auto micros = time_point_cast<microseconds>(time);
  // Rounds down, also before 1970, so the time of day is never negative: one second before the
  // epoch is 23:59:59 on 1969-12-31.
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
  appendPadded(out, clock.subseconds().count(), 6);
  out += 'Z';
}

std::string rfc3339(WallClock::time_point time) {
  std::string out;
  appendRfc3339(out, time);
  return out;
}

std::optional<WallClock::time_point> parseRfc3339(std::string_view text) {
  using namespace std::chrono;
  // "2026-12-15T10:47:31.123456Z"
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  // Has to come first, as the loop and the digitsAt calls below index `text` without further
  // checks.
  if (text.size() != shape.size()) {
    return std::nullopt;
  }
  for (std::size_t at = 0; at < shape.size(); ++at) {
    // Checks the separators alone; the places marked 'd' are checked by digitsAt.
    if (shape[at] != 'd' && text[at] != shape[at]) {
      return std::nullopt;
    }
  }
  const auto year = digitsAt(text, 0, 4);
  const auto month = digitsAt(text, 5, 2);
  const auto day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2);
  const auto minute = digitsAt(text, 14, 2);
  const auto second = digitsAt(text, 17, 2);
  const auto micro = digitsAt(text, 20, 6);
  // A leap second, written as 60, is refused too.
  if (!year || !month || !day || !hour || !minute || !second || !micro || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year{*year},
                            std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // Catches what the ranges of single fields can't, such as 2026-02-29, as well as month or day 0.
  if (!date.ok()) {
    return std::nullopt;
  }
  const auto since = sys_days{date}.time_since_epoch() + hours{*hour} + minutes{*minute} +
                     seconds{*second} + microseconds{*micro};
  return WallClock::time_point{duration_cast<WallClock::duration>(since)};
}

void appendBase64(std::string& out, std::string_view bytes) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto byte = [&](std::size_t at) {
    return std::uint32_t{static_cast<std::uint8_t>(bytes[at])};
  };
  // Sized once and filled in place: answers are base64'd one by one, and this is most of a
  // JSON record's cost.
  std::size_t written = out.size();
  // Every started group of three bytes takes four letters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize(written + (bytes.size() + 2) / 3 * 4);
  // Taken after the resize, which may move the string's storage.
  char* to = out.data() + written;
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t at = 0; at < whole; at += 3) {
    const std::uint32_t group = (byte(at) << 16U) | (byte(at + 1) << 8U) | byte(at + 2);
    *to++ = alphabet[(group >> 18U) & 0x3FU];
    *to++ = alphabet[(group >> 12U) & 0x3FU];
    *to++ = alphabet[(group >> 6U) & 0x3FU];
    *to++ = alphabet[group & 0x3FU];
  }
  // One or two bytes left: padded to a group of four.
  if (const std::size_t left = bytes.size() - whole; left > 0) {
    // The missing bytes count as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    const std::uint32_t group = (byte(whole) << 16U) | (left == 2 ? byte(whole + 1) << 8U : 0U);
    *to++ = alphabet[(group >> 18U) & 0x3FU];
    *to++ = alphabet[(group >> 12U) & 0x3FU];
    *to++ = left == 2 ? alphabet[(group >> 6U) & 0x3FU] : '=';
    *to = '=';
  }
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  // Counts two signs at most; a third one reaches base64Value and fails there.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t group = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      // Padding adds six zero bits, so that each group still yields three bytes, the surplus being
      // cut off after the loop.
      const bool padded = i >= text.size() - padding;
      const int value = padded ? 0 : base64Value(text[i]);
      if (value < 0) {
        return std::nullopt;
      }
      group = (group << 6U) | static_cast<std::uint32_t>(value);
    }
    bytes += static_cast<char>((group >> 16U) & 0xFFU);
    bytes += static_cast<char>((group >> 8U) & 0xFFU);
    bytes += static_cast<char>(group & 0xFFU);
  }
  // "TQ==" has decoded to 4D 00 00 by now, and its padding of 2 leaves 4D.
  bytes.resize(bytes.size() - padding);
  // Only the one text appendBase64 writes for these bytes: no stray bits in the last letter.
  std::string again;
  appendBase64(again, bytes);
  // "TR==" would also decode to 4D, its extra bit lost with the cut bytes, but encoding that gives
  // "TQ==", so it is refused.
  if (again != text) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace ds
