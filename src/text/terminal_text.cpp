#include "text/terminal_text.hpp"

#include <cstddef>
#include <cstdint>

#include "base/utf8.hpp"

namespace ds {
namespace {

void appendHexEscape(std::string& out, std::uint8_t byte) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  out += "\\x";
  out += hex[byte >> 4U];
  out += hex[byte & 0x0FU];
}

// C1 controls (U+0080..U+009F) and the format characters that reorder or hide text.
bool actsOnTerminal(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(sequence[i]); };
  if (sequence.size() == 2) {
    return byte(0) == 0xC2 && byte(1) < 0xA0;
  }
  if (sequence.size() != 3) {
    return false;
  }
  if (byte(0) == 0xEF) {
    return byte(1) == 0xBB && byte(2) == 0xBF;
  }
  if (byte(0) != 0xE2) {
    return false;
  }
  if (byte(1) == 0x80) {
    return (byte(2) >= 0x8B && byte(2) <= 0x8F) || (byte(2) >= 0xA8 && byte(2) <= 0xAE);
  }
  return byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;
}

}  // namespace

void appendTerminalSafe(std::string& out, std::string_view bytes, LineBreaks lineBreaks) {
  const bool keepBreaks = lineBreaks == LineBreaks::keep;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    if (byte == '\\') {
      out += "\\\\";
      ++at;
    } else if ((byte >= 0x20 && byte < 0x7F) ||
               (keepBreaks && (byte == '\t' || byte == '\n' ||
                               (byte == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')))) {
      out += static_cast<char>(byte);
      ++at;
    } else if (const std::size_t length = utf8SequenceLength(bytes, at);
               length > 0 && !actsOnTerminal(bytes.substr(at, length))) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      appendHexEscape(out, byte);
      ++at;
    }
  }
}

void appendTerminalSafeZone(std::string& out, std::string_view name) {
  constexpr std::string_view punctuation = "._-@+:";
  for (const char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z') || punctuation.find(c) != std::string_view::npos) {
      out += c;
    } else {
      appendHexEscape(out, byte);
    }
  }
}

}  // namespace ds
