// Bytes made safe for a terminal: text shows as text, everything that a terminal would act on
// shows as \xHH, so no sender can move the cursor, retitle the window, overwrite lines or reorder
// what follows.
#pragma once

#include <string>
#include <string_view>

namespace ds {

enum class LineBreaks {
  keep,    // TAB, LF and CR directly before LF pass, so a multi-line answer shows as lines
  escape,  // they are escaped too, so that the text stays on one line
};

// Printable ASCII and valid UTF-8 pass unchanged, except the C1 controls and the bidirectional
// and invisible format characters (U+200B..U+200F, U+2028, U+2029, U+202A..U+202E,
// U+2066..U+2069, U+FEFF); a backslash becomes "\\"; every other byte becomes "\xHH" (upper-case
// hex).
void appendTerminalSafe(std::string& out, std::string_view bytes,
                        LineBreaks lineBreaks = LineBreaks::keep);

// An interface name as a zone of an endpoint: letters, digits and "._-@+:" pass, every other byte
// becomes "\xHH", so that a name can neither drive the terminal nor close the brackets early.
void appendTerminalSafeZone(std::string& out, std::string_view name);

}  // namespace ds
