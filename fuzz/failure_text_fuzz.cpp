// Failure text for any errno and any operation, endpoints and call name: the pieces appear
// verbatim, in order, never read as a format, followed by the host's message for the errno.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/failure_text.hpp"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "failure text: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int code = input.ConsumeIntegral<int>();
  const std::string operation = input.ConsumeRandomLengthString();
  const std::string endpoints = input.ConsumeRandomLengthString();
  const std::string call = input.ConsumeRemainingBytesAsString();
  // The call name is a C string, so it ends at its first NUL.
  const std::string callName = call.substr(0, call.find('\0'));

  const std::string message = ds::errorMessage(code);
  check(!message.empty(), "no message for an errno");
  for (const char c : message) {
    check(c >= ' ' && c < 0x7F, "message is not printable ASCII");
  }
  const std::string text = ds::failureText(operation, endpoints, {call.c_str(), code});
  check(text == operation + " udp " + endpoints + ": " + callName + ": " + message,
        "pieces not in place");
  return 0;
}
