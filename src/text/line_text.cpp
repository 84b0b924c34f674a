/*
 * Small appenders that build a line piece by piece at the end of the caller's string.
 */
#include "text/line_text.hpp"

#include "text/record_text.hpp"
#include "text/terminal_text.hpp"

namespace ds {

void appendLineStart(std::string& out, WallClock::time_point time, bool timestamps) {
  if (timestamps) {
    appendRfc3339(out, time);
    out += ' ';
  }
}

void appendOneLine(std::string& out, std::string_view text) {
  appendTerminalSafe(out, text, LineBreaks::escape);
  // Added after the escaping, or it would be escaped along with the text.
  out += '\n';
}

void appendCount(std::string& out, std::uint64_t count, std::string_view noun) {
  out += std::to_string(count);
  out += ' ';
  out += noun;
  if (count != 1) {
    out += 's';
  }
}

}  // namespace ds
