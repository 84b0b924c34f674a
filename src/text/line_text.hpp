// The one-line forms shared by the lines output and the line events: an optional time in front,
// then a message escaped onto a single line ending in LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/answer.hpp"

namespace ds {

// The RFC 3339 time and a blank where `timestamps` asks for them; nothing otherwise.
void appendLineStart(std::string& out, WallClock::time_point time, bool timestamps);

// `text` escaped as on a terminal, line breaks included, then LF.
void appendOneLine(std::string& out, std::string_view text);

// `count` and `noun`, which gets an "s" unless there is one: "1 device", "0 devices".
void appendCount(std::string& out, std::uint64_t count, std::string_view noun);

}  // namespace ds
