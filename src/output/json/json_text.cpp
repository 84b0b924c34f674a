#include "output/json/json_text.hpp"

#include <array>
#include <charconv>

#include "base/utf8.hpp"
#include "text/hidden_characters.hpp"

namespace ds {
namespace {

// What a byte below 0x80 becomes inside a JSON string; empty where it stands for itself.
std::string_view escapeOf(unsigned char byte) {
  static constexpr std::array<std::string_view, 32> controls = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  if (byte < controls.size()) {
    return controls[byte];
  }
  if (byte == '"') {
    return "\\\"";
  }
  if (byte == '\\') {
    return "\\\\";
  }
  if (byte == 0x7F) {
    return "\\u007f";
  }
  return {};
}

// The bytes that stand for themselves inside a JSON string, looked up rather than compared: this
// loop runs over every byte of every payload.
constexpr std::array<bool, 256> plainInJson = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < 0x7F; ++byte) {
    plain[byte] = byte != '"' && byte != '\\';
  }
  return plain;
}();

// Characters that a terminal acts on or draws as nothing, or that reorder the text around them:
// the C1 controls and the hidden set. Written as escapes, a record reads the same to any parser
// and shows harmlessly wherever it is printed.
bool escapedInJson(char32_t point) { return point < 0xA0 || hidesOrReorders(point); }

// "\uXXXX", or two of them (a surrogate pair) beyond U+FFFF.
void appendUnicodeEscape(std::string& out, char32_t point) {
  constexpr std::string_view hex = "0123456789abcdef";
  const auto unit = [&](char32_t value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
      out += hex[(value >> static_cast<unsigned>(shift)) & 0xFU];
    }
  };
  if (point >= 0x10000) {
    const char32_t offset = point - 0x10000;
    unit(0xD800 + (offset >> 10U));
    unit(0xDC00 + (offset & 0x3FFU));
  } else {
    unit(point);
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  out += '"';
  std::size_t run = 0;  // start of the bytes that go out as they are
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Most bytes are printable ASCII and go out in one run with their neighbours.
    if (plainInJson[byte]) {
      ++at;
      continue;
    }
    if (byte >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, at);
      if (length == 0) {
        out.append(text.substr(run, at - run));
        out += replacement;
        run = ++at;
        continue;
      }
      if (const char32_t point = utf8CodePoint(text.substr(at, length)); escapedInJson(point)) {
        out.append(text.substr(run, at - run));
        appendUnicodeEscape(out, point);
        at += length;
        run = at;
        continue;
      }
      at += length;
      continue;
    }
    out.append(text.substr(run, at - run));
    out += escapeOf(byte);
    run = ++at;
  }
  out.append(text.substr(run));
  out += '"';
}

void JsonObject::key(std::string_view name) {
  if (!first_) {
    out_ += ',';
  }
  first_ = false;
  appendJsonString(out_, name);
  out_ += ':';
}

JsonObject& JsonObject::string(std::string_view key, std::string_view value) {
  this->key(key);
  appendJsonString(out_, value);
  return *this;
}

JsonObject& JsonObject::number(std::string_view key, std::uint64_t value) {
  this->key(key);
  std::array<char, 24> digits{};
  char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out_.append(digits.data(), end);
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  this->key(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::null(std::string_view key) {
  this->key(key);
  out_ += "null";
  return *this;
}

JsonObject& JsonObject::plainString(std::string_view key, std::string_view value) {
  this->key(key);
  out_ += '"';
  out_ += value;
  out_ += '"';
  return *this;
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
  this->key(key);
  out_ += json;
  return *this;
}

}  // namespace ds
