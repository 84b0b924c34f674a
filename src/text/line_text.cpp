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
  out += '\n';
}

void appendFailureLine(std::string& out, const Failure& failure) {
  appendOneLine(out, failureMessage(failure));
}

}  // namespace ds
