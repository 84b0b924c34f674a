// Pieces of the record formats: times as RFC 3339 text and bytes as base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/answer.hpp"

namespace ds {

// UTC with microseconds, e.g. "2026-12-15T10:47:31.123456Z".
void appendRfc3339(std::string& out, WallClock::time_point time);
std::string rfc3339(WallClock::time_point time);
// The time of a text in exactly that form; none for anything else.
std::optional<WallClock::time_point> parseRfc3339(std::string_view text);

// Base64 of RFC 4648, with padding.
void appendBase64(std::string& out, std::string_view bytes);
// The bytes of padded base64 as appendBase64 writes it; none for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace ds
