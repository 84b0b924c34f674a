/*
 * Fills the fixed message formats by appending to the caller's string. An answer takes its own
 * path, because its payload may need escaping before it reaches a terminal.
 */
#include "messages.hpp"

#include "terminal_text.hpp"

namespace ds {

void appendFormatted(std::string& out, std::string_view format,
                     std::initializer_list<std::string_view> pieces) {
  const auto* piece = pieces.begin();
  for (std::size_t at = 0; at < format.size();) {
    const std::size_t mark = format.find("%s", at);
    // Without another mark, `mark - at` is far larger than what is left, and substr cuts it down
    // to the rest of the format.
    out.append(format.substr(at, mark - at));
    if (mark == std::string_view::npos) {
      break;
    }
    if (piece != pieces.end()) {
      out.append(*piece++);
    }
    at = mark + 2;
  }
}

void appendAnswer(std::string& out, std::string_view sender, std::string_view payload,
                  bool terminalSafe) {
  // The payload is the last piece, so it can be escaped straight into `out`.
  const std::size_t payloadMark = answerFormat.rfind("%s");
  // For "<%s> | %s" this fills "<%s> | "; the text after the last mark, here empty, follows the
  // payload.
  appendFormatted(out, answerFormat.substr(0, payloadMark), {sender});
  if (terminalSafe) {
    appendTerminalSafe(out, payload);
  } else {
    out.append(payload);
  }
  out.append(answerFormat.substr(payloadMark + 2));
}

std::string formatted(std::string_view format, std::initializer_list<std::string_view> pieces) {
  std::string out;
  appendFormatted(out, format, pieces);
  return out;
}

}  // namespace ds
