// Terminal escaping of arbitrary payload bytes: the escaped form must be harmless on a terminal
// and must say exactly which bytes arrived.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/terminal_text.hpp"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "terminal text: %s\n", what);
    std::abort();
  }
}

// The length of the strictly valid UTF-8 sequence of two to four bytes at `at`, or 0; sets
// `codePoint`. Written from the encoding table, apart from the code under test.
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if ((lead & 0xE0U) == 0xC0U) {
    length = 2;
    codePoint = lead & 0x1FU;
    minimum = 0x80;
  } else if ((lead & 0xF0U) == 0xE0U) {
    length = 3;
    codePoint = lead & 0x0FU;
    minimum = 0x800;
  } else if ((lead & 0xF8U) == 0xF0U) {
    length = 4;
    codePoint = lead & 0x07U;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0U) != 0x80U) {
      return 0;
    }
    codePoint = (codePoint << 6U) | (next & 0x3FU);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  return codePoint < minimum || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'A' && digit <= 'F') {
    return digit - 'A' + 10;
  }
  return -1;
}

// Checks that `shown` holds nothing a terminal acts on and returns the bytes it stands for; on one
// line, not even a line break.
std::string decodeShown(std::string_view shown, bool oneLine) {
  std::string bytes;
  for (std::size_t at = 0; at < shown.size();) {
    const auto byte = static_cast<std::uint8_t>(shown[at]);
    if (byte == '\\') {
      check(at + 1 < shown.size(), "lone backslash at the end");
      if (shown[at + 1] == '\\') {
        bytes += '\\';
        at += 2;
        continue;
      }
      check(shown[at + 1] == 'x' && at + 3 < shown.size(),
            "backslash neither doubled nor a \\xHH escape");
      const int high = hexValue(shown[at + 2]);
      const int low = hexValue(shown[at + 3]);
      check(high >= 0 && low >= 0, "\\x not followed by two upper-case hex digits");
      bytes += static_cast<char>(high * 16 + low);
      at += 4;
    } else if (byte < 0x80) {
      const bool lineEnd = byte == '\r' && at + 1 < shown.size() && shown[at + 1] == '\n';
      check(byte >= 0x20 || (!oneLine && (byte == '\t' || byte == '\n' || lineEnd)),
            "raw C0 control byte");
      check(byte != 0x7F, "raw DEL");
      bytes += static_cast<char>(byte);
      ++at;
    } else {
      std::uint32_t codePoint = 0;
      const std::size_t length = decodeUtf8(shown, at, codePoint);
      check(length > 0, "invalid UTF-8");
      check(codePoint > 0x9F, "raw C1 control");
      const bool reorders = codePoint == 0x061C || (codePoint >= 0x200B && codePoint <= 0x200F) ||
                            (codePoint >= 0x2028 && codePoint <= 0x202E) ||
                            (codePoint >= 0x2060 && codePoint <= 0x206F) || codePoint == 0x115F ||
                            codePoint == 0x1160 || codePoint == 0x3164 || codePoint == 0xFFA0 ||
                            codePoint == 0xFEFF || (codePoint >= 0xE0000 && codePoint <= 0xE0FFF);
      check(!reorders, "raw bidirectional or invisible format character");
      bytes.append(shown.substr(at, length));
      at += length;
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  // Appending must leave what `out` already holds alone.
  constexpr std::string_view before = "<x> | ";
  for (const auto lineBreaks : {ds::LineBreaks::keep, ds::LineBreaks::escape}) {
    std::string shown(before);
    ds::appendTerminalSafe(shown, payload, lineBreaks);
    check(shown.starts_with(before), "earlier text changed");
    check(decodeShown(std::string_view(shown).substr(before.size()),
                      lineBreaks == ds::LineBreaks::escape) == payload,
          "does not decode to the payload");
  }
  return 0;
}
