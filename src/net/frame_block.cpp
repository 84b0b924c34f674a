#include "net/frame_block.hpp"

#include <linux/if_packet.h>

#include <cstddef>
#include <cstring>

namespace ds {
namespace {

// Where the link-layer address of a frame follows its header (TPACKET_ALIGN of the header's size).
constexpr std::size_t addressAt =
    (sizeof(tpacket3_hdr) + TPACKET_ALIGNMENT - 1) & ~std::size_t{TPACKET_ALIGNMENT - 1};
// A frame's header and link-layer address, before its bytes.
constexpr std::size_t frameHeaderSize = addressAt + sizeof(sockaddr_ll);

template <typename T>
T readAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

RingBlock::RingBlock(std::span<const std::uint8_t> block) : block_(block) {
  if (block.size() < sizeof(tpacket_block_desc)) {
    return;
  }
  const auto header = readAt<tpacket_block_desc>(block, 0);
  at_ = header.hdr.bh1.offset_to_first_pkt;
  left_ = header.hdr.bh1.num_pkts;
}

std::optional<RingFrame> RingBlock::next() {
  if (left_ == 0 || at_ < sizeof(tpacket_block_desc) || at_ > block_.size() ||
      block_.size() - at_ < frameHeaderSize) {
    left_ = 0;
    return std::nullopt;
  }
  const auto header = readAt<tpacket3_hdr>(block_, at_);
  const auto link = readAt<sockaddr_ll>(block_, at_ + addressAt);
  const std::size_t bytesAt = at_ + header.tp_mac;
  if (header.tp_mac < frameHeaderSize || bytesAt > block_.size() ||
      header.tp_snaplen > block_.size() - bytesAt) {
    left_ = 0;
    return std::nullopt;
  }
  --left_;
  // The next frame's header follows this frame's bytes: each step moves on through the block, and
  // no frame overlaps another.
  if (header.tp_next_offset < std::size_t{header.tp_mac} + header.tp_snaplen ||
      header.tp_next_offset > block_.size() - at_) {
    left_ = 0;
  } else {
    at_ += header.tp_next_offset;
  }
  return RingFrame{.bytes = block_.subspan(bytesAt, header.tp_snaplen),
                   .interfaceIndex = static_cast<unsigned>(link.sll_ifindex),
                   .packetType = link.sll_pkttype};
}

}  // namespace ds
