/*
 * Sets up a packet socket with a memory-mapped receive ring and passes its blocks between the
 * kernel and the tool. open() takes its steps in a fixed order: filter, ring version, ring,
 * mapping, and last the bind that starts the frames. After that a reader alternates ready() and
 * release(), and the status word at the head of a block says whose turn it is. Mapping keeps the
 * ring's memory mapped for as long as the FrameRing lives.
 */
#include "net/frame_ring.hpp"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace ds {
namespace {

// The status word of block `block`, which the kernel and the tool hand to each other.
std::atomic_ref<std::uint32_t> statusOf(std::uint8_t* block) {
  auto* header = reinterpret_cast<tpacket_block_desc*>(block);
  return std::atomic_ref<std::uint32_t>(header->hdr.bh1.block_status);
}

// Call it straight after the failed call, before another one can overwrite errno.
SysError lastError(const char* call) { return SysError{call, errno}; }

}  // namespace

Mapping::Mapping(Mapping&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// The old mapping ends up in `moved` and is unmapped when that goes. Moving an object onto itself
// swaps its own mapping back.
Mapping& Mapping::operator=(Mapping&& other) noexcept {
  Mapping moved(std::move(other));
  std::swap(start_, moved.start_);
  std::swap(size_, moved.size_);
  return *this;
}

Mapping::~Mapping() {
  if (start_ != nullptr) {
    (void)::munmap(start_, size_);
  }
}

Result<FrameRing> FrameRing::open(unsigned index, std::span<const sock_filter> filter,
                                  unsigned gatherMs) {
  // Made with no protocol, so that nothing is queued before the filter is on; bound last.
  Fd socket(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) {
    return lastError("socket");
  }
  const sock_fprog program{.len = static_cast<unsigned short>(filter.size()),
                           .filter = const_cast<sock_filter*>(filter.data())};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    return lastError("setsockopt SO_ATTACH_FILTER");
  }
  // What the host sends never reaches the filter, where the kernel can say so (from 4.20).
  const int one = 1;
  (void)::setsockopt(socket.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  // The version comes before the ring: it decides how the kernel reads the ring request, and it
  // can't be changed once a ring exists.
  const int version = TPACKET_V3;
  if (::setsockopt(socket.get(), SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
    return lastError("setsockopt PACKET_VERSION");
  }
  // Frames are packed in a block one after another; the frame size only counts them.
  constexpr unsigned frameSize = 2048;
  tpacket_req3 request{};
  request.tp_block_size = blockSize;
  request.tp_block_nr = blockCount;
  request.tp_frame_size = frameSize;
  // The kernel refuses a count that does not match the blocks: 262144 / 2048 * 4 = 512.
  request.tp_frame_nr = blockSize / frameSize * blockCount;
  request.tp_retire_blk_tov = gatherMs;
  if (::setsockopt(socket.get(), SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) {
    return lastError("setsockopt PACKET_RX_RING");
  }
  constexpr std::size_t ringSize = blockSize * blockCount;
  // Shared and writable, because release() hands a block back by writing its status word in this
  // memory.
  void* start = ::mmap(nullptr, ringSize, PROT_READ | PROT_WRITE, MAP_SHARED, socket.get(), 0);
  // mmap reports failure with MAP_FAILED, not null, so this is checked before a Mapping would own
  // it and unmap it.
  if (start == MAP_FAILED) {
    return lastError("mmap");
  }
  Mapping ring(start, ringSize);
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ALL);
  // Index 0 would bind to every interface; FrameSources skips it before calling.
  local.sll_ifindex = static_cast<int>(index);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return lastError("bind");
  }
  return FrameRing(std::move(socket), std::move(ring));
}

std::optional<std::span<const std::uint8_t>> FrameRing::ready() const {
  std::uint8_t* block = ring_.data() + current_ * blockSize;
  // The bit is tested alone, as the kernel may set others beside it. The acquire load makes the
  // block's contents visible once the bit is seen.
  if ((statusOf(block).load(std::memory_order_acquire) & TP_STATUS_USER) == 0) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(block, blockSize);
}

// Call it only after ready() gave a block, and when nothing reads its bytes any more, as the
// kernel may then overwrite them. The release store keeps earlier reads ahead of the handover. The
// ring is used in turn, so block 3 is followed by (3 + 1) % 4 = 0.
void FrameRing::release() {
  statusOf(ring_.data() + current_ * blockSize).store(TP_STATUS_KERNEL, std::memory_order_release);
  current_ = (current_ + 1) % blockCount;
}

// Reading SO_ERROR also clears it; the value itself is dropped.
void FrameRing::takeError() const {
  int error = 0;
  socklen_t size = sizeof error;
  (void)::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
}

}  // namespace ds
