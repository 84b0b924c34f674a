// Reading the tool's JSON Lines back: every line one object, and base64 decoded as RFC 4648 has it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ds::e2e {

// Each line of `output` parsed; none where a line is not a JSON object or the output does not end
// in a line break.
inline std::optional<std::vector<nlohmann::json>> jsonLines(const std::string& output) {
  if (!output.empty() && !output.ends_with('\n')) {
    return std::nullopt;
  }
  std::vector<nlohmann::json> records;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      return std::nullopt;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The bytes that `text` encodes; none where it is not padded base64.
inline std::optional<std::string> fromBase64(std::string_view text) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string bytes;
  std::uint32_t group = 0;
  for (std::size_t at = 0; at < text.size() - padding; ++at) {
    const std::size_t value = alphabet.find(text[at]);
    if (value == std::string_view::npos) {
      return std::nullopt;
    }
    group = (group << 6U) | static_cast<std::uint32_t>(value);
    if (at % 4 == 3) {
      bytes += static_cast<char>((group >> 16U) & 0xFFU);
      bytes += static_cast<char>((group >> 8U) & 0xFFU);
      bytes += static_cast<char>(group & 0xFFU);
      group = 0;
    }
  }
  // The last group: three characters for two bytes, two for one.
  if (padding == 1) {
    group <<= 6U;
    bytes += static_cast<char>((group >> 16U) & 0xFFU);
    bytes += static_cast<char>((group >> 8U) & 0xFFU);
  } else if (padding == 2) {
    group <<= 12U;
    bytes += static_cast<char>((group >> 16U) & 0xFFU);
  }
  return bytes;
}

}  // namespace ds::e2e
