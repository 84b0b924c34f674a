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
    case FailureKind::full:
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

namespace {

std::string lostText(std::string_view listener, std::uint64_t count, std::string_view why) {
  std::string text = "read udp ";
  text += listener;
  text += ": ";
  text += std::to_string(count);
  text += count == 1 ? " answer lost: " : " answers lost: ";
  text += why;
  return text;
}

}  // namespace

std::string droppedText(std::string_view listener, std::uint64_t count) {
  return lostText(listener, count, "receive buffer full");
}

std::string unreadText(std::string_view listener, std::uint64_t count) {
  return lostText(listener, count, "the run ended before they were received");
}

std::string unshownText(std::string_view listener, std::uint64_t count) {
  return lostText(listener, count, "the run ended before they were shown");
}

std::string rosterFullText(std::string_view listener, std::size_t capacity) {
  std::string text = "read udp ";
  text += listener;
  text += ": device roster full at ";
  text += std::to_string(capacity);
  text += " devices: answers from further devices are shown but not followed";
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
