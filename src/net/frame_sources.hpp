// The hardware address each sender's frames came from, as the frames are read: where the tool may
// open packet sockets (root or CAP_NET_RAW), one per interface, each with a filter that lets
// through only the headers of UDP frames to the reply port, into a ring mapped in memory. The
// frames are read on a thread of their own beside the reply port's, a block of them at a time; the
// outputs ask what has been seen so far and never wait for a frame. Where no packet socket can be
// opened there are none, and nothing is said.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fd.hpp"
#include "net/frame.hpp"
#include "net/frame_ring.hpp"

namespace ds {

// What the last frame from a sender's address and port showed.
struct FrameSeen {
  std::array<std::uint8_t, 6> mac{};
  // The interface the frame came in on.
  unsigned interfaceIndex = 0;
};

class FrameSources {
 public:
  // The senders followed at most; past that the oldest are forgotten all at once, and their next
  // frames are taken again.
  static constexpr std::size_t capacity = 16384;

  // Opens a packet socket on each interface that is up, not the loopback and Ethernet, among
  // `names` where any are given; none where the host refuses them (no CAP_NET_RAW).
  explicit FrameSources(const std::vector<std::string>& names);
  // Whether any socket is open: otherwise there is nothing to read, nor any thread to start.
  [[nodiscard]] bool watching() const { return !rings_.empty(); }

  // Reads frames until `stop` is readable; for the thread that does nothing else.
  void run(const Fd& stop);

  // What the last frame from `host` and `port` showed; none where none was seen, or while frames
  // are being taken in: the caller never waits for them.
  std::optional<FrameSeen> find(const HostAddress& host, std::uint16_t port) const;

 private:
  struct Key {
    HostAddress host;
    std::uint16_t port = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  // Reads the blocks `ring` has handed over, as far as a few go: a flood must not keep the stop
  // from being seen.
  void readFrom(FrameRing& ring);

  std::vector<FrameRing> rings_;
  mutable std::mutex mutex_;
  std::unordered_map<Key, FrameSeen, KeyHash> seen_;
};

}  // namespace ds
