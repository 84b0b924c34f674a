// Frames from arbitrary bytes, as a packet socket could hand them over: the reader never reads
// outside the frame (the sanitizers watch), takes only a UDP header it holds whole, and reads the
// same sender from any longer frame that begins with the same bytes. The same bytes as a block of
// a packet ring: the walk never reads outside the block, yields each frame's bytes from within it,
// in order and without overlap, and no more frames than the block has room for.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/frame.hpp"
#include "net/frame_block.hpp"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "frame: %s\n", what);
    std::abort();
  }
}

void checkFrame(std::span<const std::uint8_t> frame) {
  const auto sender = ds::parseFrame(frame);
  if (!sender) {
    return;
  }
  const auto& host = sender->host;
  const std::size_t size = frame.size();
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
}

// A frame's header and link-layer address take 68 bytes of a block, its descriptor 48.
constexpr std::size_t descriptorSize = 48;
constexpr std::size_t frameHeaderSize = 68;

void checkBlock(std::span<const std::uint8_t> block) {
  ds::RingBlock walker(block);
  const std::uint8_t* end = block.data() + block.size();
  const std::uint8_t* after = block.data() + descriptorSize + frameHeaderSize;
  std::size_t count = 0;
  for (auto frame = walker.next(); frame; frame = walker.next()) {
    ++count;
    check(frame->bytes.data() >= after && frame->bytes.data() <= end &&
              frame->bytes.size() <= static_cast<std::size_t>(end - frame->bytes.data()),
          "a frame's bytes within the block, after its header and the frame before");
    after = frame->bytes.data() + frame->bytes.size();
    check(count <= block.size() / frameHeaderSize, "no more frames than the block has room for");
    checkFrame(frame->bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  checkFrame(bytes);
  checkBlock(bytes);
  return 0;
}
