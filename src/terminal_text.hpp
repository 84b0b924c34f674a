// Payload bytes made safe for a terminal: text shows as text, everything that a terminal would
// act on shows as \xHH, so no sender can move the cursor, retitle the window or overwrite lines.
#pragma once

#include <string>
#include <string_view>

namespace ds {

// Printable ASCII, valid UTF-8 outside the C1 controls, TAB, LF and CR directly before LF pass
// unchanged; a backslash becomes "\\"; every other byte becomes "\xHH" (upper-case hex).
void appendTerminalSafe(std::string& out, std::string_view bytes);

}  // namespace ds
