/*
 * Copies bytes into a terminal-safe string in one pass from left to right. At each position it
 * takes the longest unit it can accept, an ASCII character or a whole UTF-8 sequence, and
 * otherwise escapes a single byte and goes on with the next.
 */
#include "terminal_text.hpp"

#include <cstddef>
#include <cstdint>

namespace ds {
namespace {

// The length of the valid UTF-8 sequence of two to four bytes at `at`, or 0 where there is none
// (overlong forms, surrogates, code points beyond U+10FFFF and truncated sequences are invalid).
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  // Checks the bounds before it reads, so a sequence cut off by the end of the input fails here.
  const auto continuation = [&](std::size_t i, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return at + i < bytes.size() && byte(i) >= low && byte(i) <= high;
  };
  const std::uint8_t lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continuation(1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 80 80 would be an overlong form, and ED A0 80 would be the surrogate U+D800.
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

void appendHexEscape(std::string& out, std::uint8_t byte) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  out += "\\x";
  out += hex[byte >> 4U];
  out += hex[byte & 0x0FU];
}

}  // namespace

void appendTerminalSafe(std::string& out, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    if (byte == '\\') {
      // Doubled so that a literal "\x1B" in the input can't be mistaken for an escaped byte.
      out += "\\\\";
      ++at;
    } else if ((byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' ||
               (byte == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')) {
      out += static_cast<char>(byte);
      ++at;
    } else if (const std::size_t length = utf8SequenceLength(bytes, at);
               length > 0 && !(byte == 0xC2 && static_cast<std::uint8_t>(bytes[at + 1]) < 0xA0)) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      // Only one byte is used up: E2 82 41 gives "\xE2\x82A", keeping the letter.
      appendHexEscape(out, byte);
      ++at;
    }
  }
}

}  // namespace ds
