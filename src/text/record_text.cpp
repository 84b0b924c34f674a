#include "text/record_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace ds {
namespace {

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

void appendBase64(std::string& out, std::string_view bytes) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto byte = [&](std::size_t at) {
    return at < bytes.size() ? std::uint32_t{static_cast<std::uint8_t>(bytes[at])} : 0U;
  };
  // Sized once and filled in place: answers are base64'd one by one, and this is most of a
  // JSON record's cost.
  std::size_t written = out.size();
  out.resize(written + (bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::uint32_t group = (byte(at) << 16U) | (byte(at + 1) << 8U) | byte(at + 2);
    out[written++] = alphabet[(group >> 18U) & 0x3FU];
    out[written++] = alphabet[(group >> 12U) & 0x3FU];
    out[written++] = at + 1 < bytes.size() ? alphabet[(group >> 6U) & 0x3FU] : '=';
    out[written++] = at + 2 < bytes.size() ? alphabet[group & 0x3FU] : '=';
  }
}

}  // namespace ds
