// Frames from arbitrary bytes, as a packet socket could hand them over: the reader never reads
// outside the frame (the sanitizers watch), takes only a UDP header it holds whole, and reads the
// same sender from any longer frame that begins with the same bytes.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/frame.hpp"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "frame: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  const auto sender = ds::parseFrame(frame);
  if (!sender) {
    return 0;
  }
  const auto& host = sender->host;
  check((host.family == AF_INET && size >= 14 + 20 + 8) ||
            (host.family == AF_INET6 && size >= 14 + 40 + 8),
        "a sender only from a frame that holds its headers");
  // The filter passes the headers only; what follows them changes nothing.
  std::vector<std::uint8_t> longer(frame.begin(), frame.end());
  longer.resize(size + 64, 0xA5);
  const auto again = ds::parseFrame(longer);
  check(again && again->host == host && again->mac == sender->mac && again->port == sender->port &&
            again->toPort == sender->toPort,
        "the same sender from a longer frame");
  return 0;
}
