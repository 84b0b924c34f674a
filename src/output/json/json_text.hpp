// JSON text (RFC 8259) as the records need it: objects of strings, whole numbers, booleans and
// null, appended straight to the output without building a tree first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ds {

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD, so the result
// is always valid JSON. Controls (C0, DEL, C1) and the characters that are drawn as nothing or
// reorder the text (Default_Ignorable_Code_Point, Bidi_Control, U+2028, U+2029) are written as
// \uXXXX escapes, so that the line is harmless on a terminal and reads the same to any parser.
void appendJsonString(std::string& out, std::string_view text);

// One object, written as its members are added; closed by close().
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }

  JsonObject& string(std::string_view key, std::string_view value);
  JsonObject& number(std::string_view key, std::uint64_t value);
  JsonObject& boolean(std::string_view key, bool value);
  JsonObject& null(std::string_view key);
  // A string that needs no escaping, such as base64 text: it goes in quotes as it is.
  JsonObject& plainString(std::string_view key, std::string_view value);
  // A value that is already JSON text, such as a nested array.
  JsonObject& raw(std::string_view key, std::string_view json);
  void close() { out_ += '}'; }

 private:
  void key(std::string_view name);

  std::string& out_;
  bool first_ = true;
};

}  // namespace ds
