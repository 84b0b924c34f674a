#include "text/messages.hpp"

#include "text/terminal_text.hpp"

namespace ds {

std::string_view failureLabel(FailureKind kind) {
  switch (kind) {
    case FailureKind::listen:
      return "listen fail, error: ";
    case FailureKind::dial:
      return "seek fail, error: ";
    case FailureKind::send:
      return "seek fail 2, error: ";
    case FailureKind::tooLong:
    case FailureKind::dropped:
    case FailureKind::receive:
      return "seek fail 3, error: ";
    case FailureKind::save:
      return "save fail, error: ";
  }
  return {};
}

std::string failureMessage(const Failure& failure) {
  std::string message(failureLabel(failure.kind));
  message += failure.text;
  return message;
}

std::string droppedText(std::string_view listener, std::uint64_t count) {
  std::string text = "read udp ";
  text += listener;
  text += ": ";
  text += std::to_string(count);
  text += count == 1 ? " answer lost" : " answers lost";
  text += ": receive buffer full";
  return text;
}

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
