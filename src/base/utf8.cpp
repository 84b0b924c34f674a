/*
 * Checks and decodes UTF-8 in place, without copying the text. isValidUtf8 steps over ASCII itself
 * and hands any other byte to utf8SequenceLength, whose answer is the distance to the next
 * character. utf8CodePoint checks nothing, so it must be given exactly one sequence that
 * utf8SequenceLength has accepted.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace ds {
namespace {

constexpr std::uint64_t asciiHighBits = 0x8080808080808080U;

}  // namespace

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const auto continuation = [&](std::size_t i, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return at + i < bytes.size() && byte(i) >= low && byte(i) <= high;
  };
  // Read without a bounds check, so `at` must lie inside `bytes`. An ASCII lead also ends in 0.
  const std::uint8_t lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continuation(1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // Only the second byte has narrower bounds: after E0 a byte below A0 would be overlong, after
    // ED one above 9F a surrogate.
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

char32_t utf8CodePoint(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(sequence[i]) & 0xFFU; };
  const std::size_t length = sequence.size();
  // The shift leaves the lead's payload bits: for C3 A9, 0x7F >> 2 is 0x1F, which gives 3, and 3
  // << 6 | 0x29 is U+00E9.
  char32_t point = byte(0) & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    point = (point << 6U) | (byte(i) & 0x3FU);
  }
  return point;
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // Eight bytes of ASCII at a time: most payloads are all ASCII.
    if (std::uint64_t word = 0; at + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + at, sizeof word);
      if ((word & asciiHighBits) == 0) {
        at += sizeof word;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      ++at;
    } else if (const std::size_t length = utf8SequenceLength(bytes, at); length > 0) {
      at += length;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace ds
