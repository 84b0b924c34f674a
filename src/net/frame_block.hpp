// The frames of one block of a packet ring (TPACKET_V3), as the kernel lays them out: read as
// untrusted bytes by a pure walker, so that it can be tested and fuzzed without a packet socket.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ds {

// One frame of a block.
struct RingFrame {
  // From the Ethernet header on, as much as the socket's filter let through.
  std::span<const std::uint8_t> bytes;
  // The interface it came in on, and its packet type (PACKET_HOST, PACKET_OUTGOING, ...).
  unsigned interfaceIndex = 0;
  std::uint8_t packetType = 0;
};

// Walks the frames of a block the kernel has handed over, in order. The walk ends at the count the
// block gives, or at the first frame whose header or bytes would lie outside the block.
class RingBlock {
 public:
  explicit RingBlock(std::span<const std::uint8_t> block);

  // The next frame; none once the block is done.
  [[nodiscard]] std::optional<RingFrame> next();

 private:
  std::span<const std::uint8_t> block_;
  // Where the next frame's header begins, and how many frames the block still claims to hold.
  std::size_t at_ = 0;
  std::uint32_t left_ = 0;
};

}  // namespace ds
