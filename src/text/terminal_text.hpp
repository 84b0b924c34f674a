// Bytes made safe for a terminal: text shows as text, everything that a terminal would act on
// shows as \xHH, so no sender can move the cursor, retitle the window, overwrite lines or reorder
// what follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ds {

enum class LineBreaks {
  keep,    // TAB, LF and CR directly before LF pass, so a multi-line answer shows as lines
  escape,  // they are escaped too, so that the text stays on one line
};

// Printable ASCII and valid UTF-8 pass unchanged, except the C1 controls and the characters that
// are drawn as nothing or reorder the text (Unicode's Default_Ignorable_Code_Point and
// Bidi_Control, U+2028 and U+2029); a backslash becomes "\\"; every other byte becomes "\xHH"
// (upper-case hex).
void appendTerminalSafe(std::string& out, std::string_view bytes,
                        LineBreaks lineBreaks = LineBreaks::keep);

// The most bytes of a text from a file or the command line that a message echoes.
inline constexpr std::size_t longestEchoed = 200;

// `text` as a message echoes it, in single quotes: made safe as by appendTerminalSafe, on one
// line, and where it is longer than `most` bytes, cut there (never inside a character), with
// "... (N bytes)" after the quote to say so.
std::string quotedForTerminal(std::string_view text, std::size_t most = longestEchoed);

// An interface name as a zone of an endpoint: letters, digits and "._-@+:" pass, every other byte
// becomes "\xHH", so that a name can neither drive the terminal nor close the brackets early.
void appendTerminalSafeZone(std::string& out, std::string_view name);

}  // namespace ds
