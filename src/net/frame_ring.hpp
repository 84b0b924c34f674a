// A packet socket on one interface that the kernel fills through a memory-mapped ring of blocks
// (TPACKET_V3): frames are copied once, into memory the tool reads in place, with no system call
// per frame or per batch, and a block is handed over when it is full or has waited long enough.
#pragma once

#include <linux/filter.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace ds {

// The one owner of a shared memory mapping: unmaps it when it goes.
class Mapping {
 public:
  Mapping() = default;
  Mapping(void* start, std::size_t size) : start_(start), size_(size) {}
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  [[nodiscard]] std::uint8_t* data() const { return static_cast<std::uint8_t*>(start_); }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  void* start_ = nullptr;
  std::size_t size_ = 0;
};

class FrameRing {
 public:
  // Room per block, and blocks in the ring: a block holds about 1,500 frames of headers (176
  // bytes each), so that a burst wakes the reader seldom, and the ring about 6,000.
  static constexpr std::size_t blockSize = std::size_t{1} << 18U;
  static constexpr std::size_t blockCount = 4;

  // A packet socket bound to interface `index` that passes what `filter` lets through, into a ring
  // whose blocks are handed over at the latest `gatherMs` after their first frame.
  static Result<FrameRing> open(unsigned index, std::span<const sock_filter> filter,
                                unsigned gatherMs);

  // Readable when a block has been handed over.
  [[nodiscard]] const Fd& socket() const { return socket_; }

  // The next block handed over, read in ring order; none while the kernel still fills it. Its
  // bytes are the tool's until release().
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> ready() const;
  // Hands the block ready() gave back to the kernel, and moves on to the next.
  void release();
  // Takes the error the socket holds (the interface went down), which keeps it readable until
  // taken; frames come again once the interface is up.
  void takeError() const;

 private:
  FrameRing(Fd socket, Mapping ring) : socket_(std::move(socket)), ring_(std::move(ring)) {}

  Fd socket_;
  Mapping ring_;
  std::size_t current_ = 0;
};

}  // namespace ds
