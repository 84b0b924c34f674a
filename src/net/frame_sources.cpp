#include "net/frame_sources.hpp"

#include <ifaddrs.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "net/protocol.hpp"

namespace ds {
namespace {

// Frames read per call: a burst of answers is taken in few calls.
constexpr std::size_t framesPerRead = 64;
// Room for the headers the filter passes, and a little over, so that a longer frame shows as cut.
constexpr std::size_t frameRoom = frameHeadersMax + 14;
// The socket's buffer: a frame of headers takes up to about 2 KiB of it, so this holds a burst of
// a couple of thousand; root may go past the host's limit for an ordinary socket, which caps it.
constexpr int frameBuffer = 4 << 20;
// Once the sockets are read dry, frames are left to gather for this long before the next look: a
// burst of answers then costs a wake-up every few milliseconds, not one per frame. Nothing waits
// on it: an answer whose frame is not read yet goes out without it.
constexpr int gatherMs = 5;

// A packet socket on interface `index` that the filter keeps to the reply port's frames. It is
// made with no protocol, so that nothing is queued before the filter is on, and then bound.
Fd openFrameSocket(unsigned index, const std::vector<sock_filter>& filter) {
  Fd socket(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) {
    return {};
  }
  const sock_fprog program{.len = static_cast<unsigned short>(filter.size()),
                           .filter = const_cast<sock_filter*>(filter.data())};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    return {};
  }
  // What the host sends never reaches the filter, where the kernel can say so (from 4.20).
  const int one = 1;
  (void)::setsockopt(socket.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &frameBuffer, sizeof frameBuffer) !=
      0) {
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &frameBuffer, sizeof frameBuffer);
  }
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ALL);
  local.sll_ifindex = static_cast<int>(index);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return {};
  }
  return socket;
}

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
  // FNV-1a over the address and port.
  std::size_t hash = 14695981039346656037ULL;
  const auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 1099511628211ULL; };
  for (std::size_t at = 0; at < key.host.size(); ++at) {
    mix(key.host.bytes[at]);
  }
  mix(static_cast<std::uint8_t>(key.port >> 8U));
  mix(static_cast<std::uint8_t>(key.port));
  return hash;
}

FrameSources::FrameSources(const std::vector<std::string>& names) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return;
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  const std::vector<sock_filter> filter = replyFrameFilter(replyPort);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (!wanted(*entry, names)) {
      continue;
    }
    const unsigned index = ::if_nametoindex(entry->ifa_name);
    Fd socket = index != 0 ? openFrameSocket(index, filter) : Fd();
    if (socket.get() >= 0) {
      sockets_.push_back(std::move(socket));
    } else if (errno == EPERM || errno == EACCES) {
      // Not allowed here: not on any other interface either.
      sockets_.clear();
      return;
    }
  }
}

void FrameSources::run(const Fd& stop) {
  std::vector<pollfd> ready;
  ready.push_back({stop.get(), POLLIN, 0});
  for (const Fd& socket : sockets_) {
    ready.push_back({socket.get(), POLLIN, 0});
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
      if (ready[at].revents != 0) {
        // Read dry, as far as a few batches go: a full batch leaves more behind, and a flood must
        // not keep the stop from being seen.
        for (int batch = 0; batch < 16 && readFrom(sockets_[at - 1]) == framesPerRead; ++batch) {
        }
      }
    }
    // The stop is seen at once; frames wait for the next look.
    if (::poll(ready.data(), 1, gatherMs) > 0) {
      return;
    }
  }
}

std::size_t FrameSources::readFrom(const Fd& socket) {
  std::array<std::array<std::uint8_t, frameRoom>, framesPerRead> frames{};
  std::array<sockaddr_ll, framesPerRead> from{};
  std::array<iovec, framesPerRead> pieces{};
  std::array<mmsghdr, framesPerRead> messages{};
  for (std::size_t at = 0; at < framesPerRead; ++at) {
    pieces[at] = {frames[at].data(), frames[at].size()};
    messages[at].msg_hdr.msg_iov = &pieces[at];
    messages[at].msg_hdr.msg_iovlen = 1;
    messages[at].msg_hdr.msg_name = &from[at];
    messages[at].msg_hdr.msg_namelen = sizeof from[at];
  }
  const int count = ::recvmmsg(socket.get(), messages.data(), framesPerRead, MSG_DONTWAIT, nullptr);
  if (count <= 0) {
    return 0;
  }
  const std::lock_guard lock(mutex_);
  for (std::size_t at = 0; at < static_cast<std::size_t>(count); ++at) {
    if (from[at].sll_pkttype == PACKET_OUTGOING) {
      continue;
    }
    const std::size_t size = std::min<std::size_t>(messages[at].msg_len, frameRoom);
    const auto sender = parseFrame({frames[at].data(), size});
    if (!sender || sender->toPort != replyPort) {
      continue;
    }
    if (seen_.size() >= capacity) {
      seen_.clear();
    }
    seen_[Key{sender->host, sender->port}] =
        FrameSeen{sender->mac, static_cast<unsigned>(from[at].sll_ifindex)};
  }
  return static_cast<std::size_t>(count);
}

std::optional<FrameSeen> FrameSources::find(const HostAddress& host, std::uint16_t port) const {
  const std::lock_guard lock(mutex_);
  const auto found = seen_.find(Key{host, port});
  if (found == seen_.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace ds
