// The tool's texts as the tests expect them, in one place, spelled out by hand from the fixed
// pieces they are made of; never taken from the code under test, so that a changed message fails
// the tests instead of changing them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ds::e2e {

// The default stream's banner: U+FFE3 U+25BD U+0020 U+FFE3 in the parentheses, two CR LF after.
inline const std::string banner = "Search device, please wait (\uFFE3\u25BD \uFFE3)... \r\n\r\n";
// The banner as --lines shows it: one line, without the trailing blank.
inline const std::string bannerLine = "Search device, please wait (\uFFE3\u25BD \uFFE3)...\n";

inline const std::string replyListener = "[::]:9982";
inline const std::string probeTarget = "255.255.255.255:9981";

// The label in front of each failure.
inline const std::string listenFailure = "listen fail, error: ";
inline const std::string dialFailure = "seek fail, error: ";
inline const std::string sendFailure = "seek fail 2, error: ";
inline const std::string receiveFailure = "seek fail 3, error: ";

inline const std::string portInUse =
    listenFailure + "listen udp " + replyListener + ": bind: Address already in use";
// The probe socket could not be opened: `call` failed with `error`.
inline std::string probeSocketFailed(std::string_view call, std::string_view error) {
  return dialFailure + "dial udp " + probeTarget + ": " + std::string(call) + ": " +
         std::string(error);
}
inline const std::string noRoute = probeSocketFailed("connect", "Network is unreachable");
inline const std::string tooLong =
    receiveFailure + "read udp " + replyListener + ": recvmmsg: Message too long";
// Memory ran out: on standard error, with exit status 1.
inline const std::string outOfMemory = "device-search: out of memory\n";

// A probe from `source` that could not be sent, e.g. for "Network is unreachable".
inline std::string probeNotSent(std::string_view source, std::string_view error) {
  return sendFailure + "write udp " + std::string(source) + "->" + probeTarget +
         ": send: " + std::string(error);
}

inline std::string answersLost(std::uint64_t count) {
  return receiveFailure + "read udp " + replyListener + ": " + std::to_string(count) +
         (count == 1 ? " answer lost" : " answers lost") + ": receive buffer full";
}

// Answers still waiting to be received when the run ended.
inline std::string answersLeftUnread(std::uint64_t count) {
  return receiveFailure + "read udp " + replyListener + ": " + std::to_string(count) +
         (count == 1 ? " answer lost" : " answers lost") +
         ": the run ended before they were received";
}

// An answer in the default stream, its payload as shown.
inline std::string answerMessage(std::string_view endpoint, std::string_view shown) {
  return "<" + std::string(endpoint) + "> | " + std::string(shown);
}

}  // namespace ds::e2e
