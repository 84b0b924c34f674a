#include "net/frame_sources.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/keyed_hash.hpp"
#include "net/frame_block.hpp"
#include "net/protocol.hpp"

namespace ds {
namespace {

// A block of frames is handed over when full, or about this long after its first frame: a burst
// of answers then costs a wake-up every few milliseconds, or one per full block, not one per
// frame; each wake-up costs the thread more than the frames it reads. Nothing waits on it: an
// answer whose frame is not read yet goes out without it, and a later one has it.
constexpr unsigned gatherMs = 10;
// Blocks read per wake-up and ring at most.
constexpr int blocksPerLook = 4;

bool wanted(const ifaddrs& entry, const std::vector<std::string>& names) {
  if (entry.ifa_addr == nullptr || entry.ifa_addr->sa_family != AF_PACKET ||
      (entry.ifa_flags & IFF_UP) == 0 || (entry.ifa_flags & IFF_LOOPBACK) != 0) {
    return false;
  }
  const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
  if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != 6) {
    return false;
  }
  return names.empty() || std::find(names.begin(), names.end(), entry.ifa_name) != names.end();
}

}  // namespace

std::size_t FrameSources::KeyHash::operator()(const Key& key) const {
  // All 16 bytes of the address (an IPv4 address's 4, then zeros) and the port.
  std::array<char, sizeof key.host.bytes + sizeof key.port> bytes{};
  std::memcpy(bytes.data(), key.host.bytes.data(), sizeof key.host.bytes);
  std::memcpy(bytes.data() + sizeof key.host.bytes, &key.port, sizeof key.port);
  return static_cast<std::size_t>(keyedHash(std::string_view(bytes.data(), bytes.size())));
}

FrameSources::FrameSources(const std::vector<std::string>& names) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return;
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  const std::vector<sock_filter> filter = replyFrameFilter(replyPort);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned index = wanted(*entry, names) ? ::if_nametoindex(entry->ifa_name) : 0;
    if (index == 0) {
      continue;
    }
    auto ring = FrameRing::open(index, filter, gatherMs);
    if (ring.ok()) {
      rings_.push_back(std::move(ring.value()));
    } else if (ring.error().code == EPERM || ring.error().code == EACCES) {
      // Not allowed here: not on any other interface either.
      rings_.clear();
      return;
    }
  }
}

void FrameSources::run(const Fd& stop) {
  std::vector<pollfd> ready;
  ready.push_back({stop.get(), POLLIN, 0});
  for (const FrameRing& ring : rings_) {
    ready.push_back({ring.socket().get(), POLLIN, 0});
  }
  for (;;) {
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (ready[0].revents != 0) {
      return;
    }
    for (std::size_t at = 1; at < ready.size(); ++at) {
      if ((ready[at].revents & POLLERR) != 0) {
        rings_[at - 1].takeError();
      }
      if (ready[at].revents != 0) {
        readFrom(rings_[at - 1]);
      }
    }
  }
}

void FrameSources::readFrom(FrameRing& ring) {
  for (int looked = 0; looked < blocksPerLook; ++looked) {
    const auto block = ring.ready();
    if (!block) {
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      RingBlock frames(*block);
      for (auto frame = frames.next(); frame; frame = frames.next()) {
        if (frame->packetType == PACKET_OUTGOING) {
          continue;
        }
        const auto sender = parseFrame(frame->bytes);
        if (!sender || sender->toPort != replyPort) {
          continue;
        }
        if (seen_.size() >= capacity) {
          seen_.clear();
        }
        seen_.insert_or_assign(Key{sender->host, sender->port},
                               FrameSeen{sender->mac, frame->interfaceIndex});
      }
    }
    ring.release();
  }
}

std::optional<FrameSeen> FrameSources::find(const HostAddress& host, std::uint16_t port) const {
  const std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return std::nullopt;
  }
  const auto found = seen_.find(Key{host, port});
  if (found == seen_.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace ds
