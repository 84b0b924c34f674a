// Who each sender is, looked up on the writing side and kept per sender: its hardware address from
// its own frames where they are read, else from the kernel's neighbour table (only for a sender on
// a link of the host, never a router's), the maker the IEEE registry names for it, and with
// --resolve its name.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/keyed_hash.hpp"
#include "net/answer.hpp"
#include "net/frame_sources.hpp"
#include "net/neighbours.hpp"
#include "search/resolver.hpp"
#include "search/vendors.hpp"

namespace ds {

class Identities {
 public:
  // `hardware`: addresses and makers are shown; `names`: names are (--resolve). Of at most
  // `capacity` senders each: a flood of made-up senders takes no more memory than that many.
  Identities(bool hardware, bool names, std::size_t capacity);

  // Who sent `answer`: what is known of its sender, looked up where it is new or was last looked
  // up a while ago; nothing for a new sender once `capacity` are known. The views stay valid until
  // the next call.
  SenderIdentity of(const Answer& answer);

  // The senders whose hardware address is kept.
  [[nodiscard]] std::size_t senders() const { return known_.size(); }

  // The name of `sender` where one has been found by now; no new lookup.
  std::string_view knownName(const Address& sender);
  // Gives the lookups under way at most `limit` to end.
  void settle(std::chrono::milliseconds limit);

  [[nodiscard]] const Vendors& vendors() const { return vendors_; }

  // The senders' frames, where they are read: their hardware addresses are taken from there
  // first, as soon as a frame has been seen. `frames` outlives this.
  void readFrames(const FrameSources& frames) { frames_ = &frames; }

 private:
  struct Known {
    std::string mac;
    std::string_view vendor;
    bool localMac = false;
    WallClock::time_point checked;
    // The source of the frame looked at since the last lookup, whether or not it was taken as the
    // sender's.
    std::optional<std::array<std::uint8_t, 6>> frame;
    // The host's route to the sender at the last lookup, for its frame: asked once, not twice.
    std::optional<Route> route;
  };

  void lookUp(Known& known, const Address& sender, WallClock::time_point received);
  // Takes the source of the sender's last frame, once a lookup, where it is the sender's own.
  void lookAtFrame(Known& known, const Answer& answer);
  void setHardware(Known& known, std::span<const std::uint8_t> mac);
  // The hardware address of `host` from the neighbour table, none where it has no usable entry.
  std::optional<HardwareAddress> hardwareOf(const HostAddress& host, unsigned interfaceIndex);

  // The record of `answer`'s sender, made and looked up where it is new; none where it is new and
  // there is no room.
  Known* knownFor(const Answer& answer);

  bool hardware_;
  std::size_t capacity_;
  Vendors vendors_;
  std::optional<NeighbourTable> table_;
  std::unique_ptr<Resolver> resolver_;
  std::unordered_map<std::string, Known, KeyedTextHash> known_;
  const FrameSources* frames_ = nullptr;
  // The kernel can't be asked for a single neighbour (before 5.0): the table is read whole.
  bool wholeTable_ = false;
};

}  // namespace ds
