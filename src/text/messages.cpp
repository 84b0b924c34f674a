/*
 * Frames a payload with its sender's endpoint; only the payload is ever escaped, the endpoint goes
 * out as given.
 */
#include "text/messages.hpp"

#include "text/terminal_text.hpp"

namespace ds {

void appendAnswerMessage(std::string& out, std::string_view endpoint, std::string_view payload,
                         bool terminalSafe) {
  out += '<';
  out += endpoint;
  out += "> | ";
  if (terminalSafe) {
    appendTerminalSafe(out, payload);
  } else {
    out += payload;
  }
}

}  // namespace ds
