// Every text the tool prints, as fixed formats whose %s placeholders take pieces in order. None of
// them ends in a line break except the banner: scripts read the output exactly as it stands.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ds {

// U+FFE3 U+25BD U+0020 U+FFE3 between the parentheses; 47 bytes in all.
inline constexpr std::string_view banner =
    "Search device, please wait (\xEF\xBF\xA3\xE2\x96\xBD \xEF\xBF\xA3)... \r\n\r\n";
inline constexpr std::string_view answerFormat = "<%s> | %s";
inline constexpr std::string_view dialFailFormat = "seek fail, error: %s";
inline constexpr std::string_view sendFailFormat = "seek fail 2, error: %s";
inline constexpr std::string_view receiveFailFormat = "seek fail 3, error: %s";
inline constexpr std::string_view listenFailFormat = "listen fail, error: %s";

// Appends `format` to `out` with each "%s" replaced by the next of `pieces`; a placeholder without
// a piece is dropped.
void appendFormatted(std::string& out, std::string_view format,
                     std::initializer_list<std::string_view> pieces);

std::string formatted(std::string_view format, std::initializer_list<std::string_view> pieces);

// Appends the message for one answer: the sender's endpoint text and the payload, escaped where
// it goes to a terminal.
void appendAnswer(std::string& out, std::string_view sender, std::string_view payload,
                  bool terminalSafe);

}  // namespace ds
