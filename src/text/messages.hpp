// Every text the tool prints in its default stream. None of them ends in a line break except the
// banner: scripts read the output exactly as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/address.hpp"

namespace ds {

// U+FFE3 U+25BD U+0020 U+FFE3 between the parentheses; 47 bytes in all.
inline constexpr std::string_view banner =
    "Search device, please wait (\xEF\xBF\xA3\xE2\x96\xBD \xEF\xBF\xA3)... \r\n\r\n";

enum class FailureKind {
  listen,   // the reply port can't be opened; the run ends
  dial,     // the probe socket can't be opened; no probes
  send,     // a probe can't be sent; tried again next pass
  tooLong,  // an answer longer than maxAnswerSize; none of it is shown
  dropped,  // the host dropped answers before they could be received
  receive,  // a receive failed; the run ends
  full,     // the device roster is full; answers from more devices are shown but not followed
  save,     // the known-devices or the metrics file can't be written; tried again later
};

// What went wrong, as a value that every output can show in its own way.
struct Failure {
  FailureKind kind = FailureKind::receive;
  // The failure text, e.g. "read udp [::]:9982: recvmmsg: Message too long".
  std::string text;
  // An answer too long to show: who sent it, and how long it was.
  std::optional<Address> sender;
  std::string senderZone;
  std::size_t size = 0;
  // Answers the host dropped.
  std::uint64_t dropped = 0;

  static Failure of(FailureKind kind, std::string text) {
    Failure failure;
    failure.kind = kind;
    failure.text = std::move(text);
    return failure;
  }
};

// "seek fail 3, error: " and its kind, the fixed text in front of each failure text.
std::string_view failureLabel(FailureKind kind);

// The failure as the default stream shows it: its label, then its text.
std::string failureMessage(const Failure& failure);

// The text of `count` dropped answers, after "read udp <listener>: ".
std::string droppedText(std::string_view listener, std::uint64_t count);

// The text of `count` answers still waiting in the socket when the run ended.
std::string unreadText(std::string_view listener, std::uint64_t count);

// The text of `count` answers received but not shown because the run ended first.
std::string unshownText(std::string_view listener, std::uint64_t count);

// The text for a full device roster of `capacity` devices, after "read udp <listener>: ".
std::string rosterFullText(std::string_view listener, std::size_t capacity);

// Appends "<endpoint> | payload"; the payload is escaped where it goes to a terminal.
void appendAnswerMessage(std::string& out, std::string_view endpoint, std::string_view payload,
                         bool terminalSafe);

}  // namespace ds
