// Pieces of the record formats: times as RFC 3339 text and bytes as base64.
#pragma once

#include <string>
#include <string_view>

#include "net/answer.hpp"

namespace ds {

// UTC with microseconds, e.g. "2026-12-15T10:47:31.123456Z".
void appendRfc3339(std::string& out, WallClock::time_point time);
std::string rfc3339(WallClock::time_point time);

// Base64 of RFC 4648, with padding.
void appendBase64(std::string& out, std::string_view bytes);

}  // namespace ds
