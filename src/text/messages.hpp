// The default stream's own texts, the banner and the answer message (its failure messages are in
// output/failure_message.hpp). None of them ends in a line break except the banner: scripts read
// the output exactly as it stands.
#pragma once

#include <string>
#include <string_view>

namespace ds {

// U+FFE3 U+25BD U+0020 U+FFE3 between the parentheses; 47 bytes in all.
inline constexpr std::string_view banner =
    "Search device, please wait (\xEF\xBF\xA3\xE2\x96\xBD \xEF\xBF\xA3)... \r\n\r\n";

// Appends "<endpoint> | payload"; the payload is escaped where it goes to a terminal.
void appendAnswerMessage(std::string& out, std::string_view endpoint, std::string_view payload,
                         bool terminalSafe);

}  // namespace ds
