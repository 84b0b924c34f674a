// JSON text from arbitrary bytes, read back by an independent parser: always valid JSON, and for
// UTF-8 input exactly the bytes that went in, in strings and in objects alike.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/utf8.hpp"
#include "output/json/json_text.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Never "value" or "number", which the object below has already.
  const std::string key = "k" + input.ConsumeRandomLengthString();
  const auto number = input.ConsumeIntegral<std::uint64_t>();
  const std::string value = input.ConsumeRemainingBytesAsString();

  std::string text;
  ds::appendJsonString(text, value);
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
