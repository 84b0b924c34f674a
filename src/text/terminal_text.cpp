/*
 * Copies bytes into a string so that a terminal shows them instead of obeying them.
 * appendTerminalSafe walks its input once, copying plain ASCII in runs and other harmless
 * characters whole, and escapes the rest byte by byte. quotedForTerminal first cuts a text and
 * then sends it through that same walk, while zones go through a stricter allow-list. No state is
 * kept between calls.
 */
#include "text/terminal_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/utf8.hpp"
#include "text/hidden_characters.hpp"

namespace ds {
namespace {

void appendHexEscape(std::string& out, std::uint8_t byte) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  out += "\\x";
  out += hex[byte >> 4U];
  out += hex[byte & 0x0FU];
}

// C1 controls (U+0080..U+009F), and the characters that are drawn as nothing or reorder the text.
bool actsOnTerminal(std::string_view sequence) {
  const char32_t point = utf8CodePoint(sequence);
  // ASCII that gets this far is a control or DEL, so the one bound 0xA0 covers those as well as
  // C1.
  return point < 0xA0 || hidesOrReorders(point);
}

// Shown as it is wherever it comes: printable ASCII but the backslash, which escapes start with.
bool isPlain(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F && byte != '\\'; }

}  // namespace

void appendTerminalSafe(std::string& out, std::string_view bytes, LineBreaks lineBreaks) {
  const bool keepBreaks = lineBreaks == LineBreaks::keep;
  for (std::size_t at = 0; at < bytes.size();) {
    // Printable ASCII, most of any text, goes in one piece.
    const std::size_t plain = at;
    while (at < bytes.size() && isPlain(static_cast<std::uint8_t>(bytes[at]))) {
      ++at;
    }
    out.append(bytes.substr(plain, at - plain));
    if (at == bytes.size()) {
      break;
    }
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    if (byte == '\\') {
      // Doubled, so that a received "\x41" shows as "\\x41" and can't pass for an escape made
      // here.
      out += "\\\\";
      ++at;
    } else if (keepBreaks && (byte == '\t' || byte == '\n' ||
                              (byte == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n'))) {
      out += static_cast<char>(byte);
      ++at;
    } else if (const std::size_t length = utf8SequenceLength(bytes, at);
               length > 0 && !actsOnTerminal(bytes.substr(at, length))) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      // One byte at a time: for U+202E, E2 is escaped first, then 80 and AE, which start no valid
      // sequence, giving \xE2\x80\xAE.
      appendHexEscape(out, byte);
      ++at;
    }
  }
}

std::string quotedForTerminal(std::string_view text, std::size_t most) {
  std::size_t kept = 0;
  while (kept < text.size()) {
    // An invalid byte has length 0 and counts as 1, or the loop would never advance.
    const std::size_t length = std::max<std::size_t>(utf8SequenceLength(text, kept), 1);
    // With `most` 200 and 199 bytes kept, a two-byte character would make 201, so the cut falls at
    // 199. The limit is on input bytes; escaping can make the output longer.
    if (kept + length > most) {
      break;
    }
    kept += length;
  }
  std::string out = "'";
  appendTerminalSafe(out, text.substr(0, kept), LineBreaks::escape);
  out += '\'';
  if (kept < text.size()) {
    out += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

void appendTerminalSafeZone(std::string& out, std::string_view name) {
  constexpr std::string_view punctuation = "._-@+:";
  for (const char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z') || punctuation.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // A backslash lands here too, as \x5C, so escapes stay unambiguous.
      appendHexEscape(out, byte);
    }
  }
}

}  // namespace ds
