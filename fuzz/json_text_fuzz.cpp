// JSON text from arbitrary bytes, read back by an independent parser: always valid JSON, and for
// UTF-8 input exactly the bytes that went in, in strings and in objects alike; and harmless on a
// terminal as it stands, with nothing in it that a terminal would act on, hide or reorder.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/utf8.hpp"
#include "output/json/json_text.hpp"
#include "text/terminal_text.hpp"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "json text: %s\n", what);
    std::abort();
  }
}

nlohmann::json parsed(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  check(!value.is_discarded(), "not valid JSON");
  return value;
}

// Every character of `text` shows as itself on a terminal: the terminal's own escaping leaves it
// as it is.
bool harmless(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = std::max<std::size_t>(ds::utf8SequenceLength(text, at), 1);
    const std::string character = text.substr(at, length);
    std::string shown;
    ds::appendTerminalSafe(shown, character, ds::LineBreaks::escape);
    if (shown != character && character != "\\") {
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Never "value" or "number", which the object below has already.
  const std::string key = "k" + input.ConsumeRandomLengthString();
  const auto number = input.ConsumeIntegral<std::uint64_t>();
  const std::string value = input.ConsumeRemainingBytesAsString();

  std::string text;
  ds::appendJsonString(text, value);
  check(harmless(text), "a character a terminal acts on, hides or reorders is written as it is");
  const auto string = parsed(text);
  check(string.is_string(), "not a string");
  if (ds::isValidUtf8(value)) {
    check(string.get<std::string>() == value, "does not read back as the bytes written");
  }

  std::string object;
  ds::JsonObject(object).string("value", value).number("number", number).string(key, "x").close();
  const auto record = parsed(object);
  check(record.is_object(), "not an object");
  check(record["number"].get<std::uint64_t>() == number, "number changed");
  check(record["value"] == string, "value differs from the string alone");
  check(record.size() == 3, "members lost");
  return 0;
}
