/*
 * Asks the kernel over a netlink socket for its neighbour entries and for the route to a host, and
 * decodes the answers. A query builds a Request under a new sequence number, sends it, and lets
 * readReplies receive datagrams until the parser it was given says done or failed. The parsers
 * walk messages and their attributes by the lengths these carry, checking each length against the
 * bytes left. The socket, the buffer and the sequence number are shared by the queries of one
 * table and nothing here locks them, so one query has to end before the next begins.
 */
#include "net/neighbours.hpp"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace ds {
namespace {

// A reply buffer larger than the kernel's largest dump message.
constexpr std::size_t replyBufferSize = std::size_t{64} * 1024;
// The kernel answers at once; the wait only keeps a lost reply from holding up the output.
constexpr timeval replyWait{.tv_sec = 1, .tv_usec = 0};

// Netlink pads messages and attributes to multiples of 4 bytes: a length of 10 takes up 12, and 12
// stays 12.
constexpr std::size_t align(std::size_t length) { return (length + 3U) & ~std::size_t{3}; }

// A value of type T read from `bytes` at `at`, wherever it lies.
template <typename T>
T readAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Copied rather than cast, since the bytes need not be aligned for T. The caller must have
  // checked that sizeof(T) bytes are left at `at`.
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// One netlink message: its header and its payload.
struct Message {
  nlmsghdr header{};
  std::span<const std::uint8_t> payload;
};

// Walks the messages of a buffer; stops at the first that does not fit.
class Messages {
 public:
  explicit Messages(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next message; false at the end, or where the rest is malformed (then `malformed` is set).
  bool next(Message& message) {
    // Ending exactly at the last byte is a normal end; a few stray bytes too short for a header
    // are malformed.
    if (at_ >= bytes_.size()) {
      return false;
    }
    if (bytes_.size() - at_ < sizeof(nlmsghdr)) {
      malformed_ = true;
      return false;
    }
    message.header = readAt<nlmsghdr>(bytes_, at_);
    const std::size_t length = message.header.nlmsg_len;
    // A length below the header's own size would make the payload size wrap around, and a length
    // of 0 would keep the walk on the same message for ever.
    if (length < sizeof(nlmsghdr) || length > bytes_.size() - at_) {
      malformed_ = true;
      return false;
    }
    message.payload = bytes_.subspan(at_ + sizeof(nlmsghdr), length - sizeof(nlmsghdr));
    // The last message may come without its padding: with 18 bytes left and a length of 18, the
    // aligned step of 20 is cut to 18. So `at_` never passes the end, and the subtractions above
    // can't wrap.
    at_ += std::min(align(length), bytes_.size() - at_);
    return true;
  }
  [[nodiscard]] bool malformed() const { return malformed_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool malformed_ = false;
};

// Calls `take(type, value)` for each attribute in `bytes`; false where one does not fit.
template <typename Take>
bool forEachAttribute(std::span<const std::uint8_t> bytes, Take take) {
  // Attributes ahead of a bad one have already been given to `take` when false is returned, so the
  // caller must discard what it gathered. The length in an attribute counts its 4-byte header but
  // not its padding: a length of 10 gives a value of 6 bytes and a step of 12.
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < sizeof(rtattr)) {
      return false;
    }
    const auto attribute = readAt<rtattr>(bytes, at);
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > bytes.size() - at) {
      return false;
    }
    take(attribute.rta_type,
         bytes.subspan(at + sizeof(rtattr), attribute.rta_len - sizeof(rtattr)));
    at += std::min(align(attribute.rta_len), bytes.size() - at);
  }
  return true;
}

// The value must be exactly as long as the family's addresses, 4 or 16 bytes, and an unknown
// family is refused. `host` is overwritten even on failure: it then has the family but only zero
// bytes, and must not be used.
bool hostBytes(int family, std::span<const std::uint8_t> value, HostAddress& host) {
  host = HostAddress{.family = family};
  if (value.size() != host.size() || host.size() == 0) {
    return false;
  }
  std::copy(value.begin(), value.end(), host.bytes.begin());
  return true;
}

// A neighbour state whose hardware address stands for the host.
bool usable(std::uint16_t state) {
  // The states are bits, but NUD_NONE is 0 and can't be found with a mask, hence the comparison of
  // its own.
  return (state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP)) == 0 && state != NUD_NONE;
}

// The payload begins with an int, 0 or a negative errno value. One too short to hold it counts as
// a failure.
ReplyState errorReply(const Message& message) {
  // An acknowledgement (error 0) ends a request as well as DONE does.
  if (message.payload.size() >= sizeof(int) && readAt<int>(message.payload, 0) == 0) {
    return ReplyState::done;
  }
  return ReplyState::failed;
}

// A request to the kernel: a header, a body of type Body, and attributes.
class Request {
 public:
  // The buffer starts zeroed, so padding goes out as zeros. Header and body take 16 + 12 = 28
  // bytes for either body used here, ndmsg or rtmsg.
  template <typename Body>
  Request(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence, const Body& body)
      : bytes_(align(sizeof(nlmsghdr)) + align(sizeof(Body))) {
    // The length is left at 0 here, because attributes may still be added; bytes() fills it in.
    const nlmsghdr header{.nlmsg_len = 0,
                          .nlmsg_type = type,
                          .nlmsg_flags = flags,
                          .nlmsg_seq = sequence,
                          .nlmsg_pid = 0};
    std::memcpy(bytes_.data(), &header, sizeof header);
    std::memcpy(bytes_.data() + align(sizeof header), &body, sizeof body);
  }

  // `rta_len` leaves out the padding, while the buffer grows by the padded size so that the next
  // attribute starts aligned. An IPv4 address adds 4 + 4 = 8 bytes, which makes a request of 28
  // bytes one of 36.
  void attribute(unsigned short type, const void* value, std::size_t size) {
    const rtattr header{.rta_len = static_cast<unsigned short>(sizeof(rtattr) + size),
                        .rta_type = type};
    const std::size_t at = bytes_.size();
    bytes_.resize(at + align(sizeof(rtattr) + size));
    std::memcpy(bytes_.data() + at, &header, sizeof header);
    std::memcpy(bytes_.data() + at + sizeof header, value, size);
  }

  // The whole request, its length set.
  std::span<const std::uint8_t> bytes() {
    // Call this after the last attribute: the length is that of the buffer now, and the returned
    // span points into the buffer, which a further attribute may move.
    const auto length = static_cast<std::uint32_t>(bytes_.size());
    std::memcpy(bytes_.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    return bytes_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

HostAddress HostAddress::of(const Address& address) {
  HostAddress host{.family = address.family()};
  if (address.family() == AF_INET && address.size >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    std::memcpy(host.bytes.data(), &v4->sin_addr, 4);
  } else if (address.family() == AF_INET6 && address.size >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    // An IPv4 address mapped into IPv6 becomes plain IPv4, from the last 4 of its 16 bytes, so
    // that a host compares equal whichever kind of socket it was seen on.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      host.family = AF_INET;
      std::memcpy(host.bytes.data(), v6->sin6_addr.s6_addr + 12, 4);
    } else {
      std::memcpy(host.bytes.data(), v6->sin6_addr.s6_addr, 16);
    }
  } else {
    // Another family, or an address cut short, gives family 0 and so size 0, which find and
    // routeTo refuse.
    host.family = 0;
  }
  return host;
}

// The port is left out, so all ports of a host share a key. The zone is in it because the same
// link-local address can belong to different hosts on different links. The key is raw bytes, zeros
// included, and not text.
std::string hostKey(const Address& address) {
  const HostAddress host = HostAddress::of(address);
  const unsigned zone = address.scope();
  std::string key(reinterpret_cast<const char*>(host.bytes.data()), host.size());
  key.append(reinterpret_cast<const char*>(&zone), sizeof zone);
  return key;
}

std::size_t HostAddress::size() const {
  switch (family) {
    case AF_INET:
      return 4;
    case AF_INET6:
      return 16;
    default:
      return 0;
  }
}

// Adds to `neighbours` as it goes, and a dump may take several datagrams: `more` asks for the next
// one. After a failure the entries added so far remain, and it is for the caller to drop them.
ReplyState parseNeighbourReplies(std::span<const std::uint8_t> replies,
                                 std::vector<Neighbour>& neighbours) {
  Messages messages(replies);
  Message message;
  while (messages.next(message)) {
    switch (message.header.nlmsg_type) {
      case NLMSG_DONE:
        return ReplyState::done;
      case NLMSG_ERROR:
        return errorReply(message);
      case RTM_NEWNEIGH:
        // This leaves only the switch, to decode the entry below; the `continue` of the default
        // case passes over the whole message.
        break;
      default:
        continue;
    }
    if (message.payload.size() < sizeof(ndmsg)) {
      return ReplyState::failed;
    }
    const auto entry = readAt<ndmsg>(message.payload, 0);
    Neighbour neighbour;
    neighbour.interfaceIndex = static_cast<unsigned>(entry.ndm_ifindex);
    bool hasHost = false;
    bool hasHardware = false;
    // The offset is held to the payload's size because a subspan that starts past the end is
    // undefined.
    const bool whole = forEachAttribute(
        message.payload.subspan(align(sizeof(ndmsg)) <= message.payload.size()
                                    ? align(sizeof(ndmsg))
                                    : message.payload.size()),
        [&](unsigned type, std::span<const std::uint8_t> value) {
          if (type == NDA_DST) {
            hasHost = hostBytes(entry.ndm_family, value, neighbour.host);
          } else if (type == NDA_LLADDR && !value.empty() &&
                     value.size() <= neighbour.hardware.bytes.size()) {
            std::copy(value.begin(), value.end(), neighbour.hardware.bytes.begin());
            neighbour.hardware.size = value.size();
            // A hardware address of zeros only is no address, so its entry is left out below.
            hasHardware = std::any_of(value.begin(), value.end(),
                                      [](std::uint8_t byte) { return byte != 0; });
          }
        });
    if (!whole) {
      return ReplyState::failed;
    }
    // Proxy entries are addresses this host answers for on behalf of others, and say nothing of
    // where the neighbour itself is.
    if (hasHost && hasHardware && usable(entry.ndm_state) && (entry.ndm_flags & NTF_PROXY) == 0 &&
        entry.ndm_ifindex > 0) {
      neighbours.push_back(neighbour);
    }
  }
  return messages.malformed() ? ReplyState::failed : ReplyState::more;
}

ReplyState parseNeighbourReply(std::span<const std::uint8_t> reply,
                               std::vector<Neighbour>& neighbours) {
  // A first pass looks for an error message before any entry is taken. ENOENT means that the
  // kernel has no such entry, which is an answer and not a failure; parseNeighbourReplies would
  // report it as failed.
  Messages messages(reply);
  Message message;
  while (messages.next(message)) {
    if (message.header.nlmsg_type == NLMSG_ERROR) {
      const bool missing =
          message.payload.size() >= sizeof(int) && readAt<int>(message.payload, 0) == -ENOENT;
      return missing ? ReplyState::done : errorReply(message);
    }
  }
  if (messages.malformed() || parseNeighbourReplies(reply, neighbours) == ReplyState::failed) {
    return ReplyState::failed;
  }
  // The kernel answers a query for one entry with one message, without an end marker.
  return ReplyState::done;
}

ReplyState parseRouteReply(std::span<const std::uint8_t> reply, Route& route) {
  Messages messages(reply);
  Message message;
  while (messages.next(message)) {
    if (message.header.nlmsg_type == NLMSG_ERROR) {
      // An acknowledgement carries no route, so reading goes on here, where it would end a
      // neighbour query.
      return errorReply(message) == ReplyState::done ? ReplyState::more : ReplyState::failed;
    }
    if (message.header.nlmsg_type != RTM_NEWROUTE) {
      continue;
    }
    if (message.payload.size() < sizeof(rtmsg)) {
      return ReplyState::failed;
    }
    const auto header = readAt<rtmsg>(message.payload, 0);
    bool gateway = false;
    HostAddress gatewayAddress;
    unsigned interfaceIndex = 0;
    const bool whole = forEachAttribute(
        message.payload.subspan(align(sizeof(rtmsg)) <= message.payload.size()
                                    ? align(sizeof(rtmsg))
                                    : message.payload.size()),
        [&](unsigned type, std::span<const std::uint8_t> value) {
          // RTA_VIA holds a next hop that may be of another family, and RTA_MULTIPATH a list of
          // next hops. Both count as a gateway, but only RTA_GATEWAY yields its address, so
          // `viaGateway` can be true while `gateway` is empty.
          if (type == RTA_GATEWAY || type == RTA_VIA || type == RTA_MULTIPATH) {
            gateway = true;
          }
          // A failed hostBytes leaves the family set over zero bytes, which would pass for a real
          // address, so the gateway is emptied again.
          if (type == RTA_GATEWAY && !hostBytes(header.rtm_family, value, gatewayAddress)) {
            gatewayAddress = HostAddress{};
          } else if (type == RTA_OIF && value.size() == sizeof(std::uint32_t)) {
            interfaceIndex = readAt<std::uint32_t>(value, 0);
          }
        });
    if (!whole) {
      return ReplyState::failed;
    }
    // `route` is written only once the whole message has been read, so a failure leaves it as the
    // caller had it. A unicast route out of interface 2 without a gateway is direct; with a
    // gateway it isn't, though the interface is still given. Local, broadcast and unreachable
    // routes are never direct.
    route = Route{.direct = header.rtm_type == RTN_UNICAST && !gateway && interfaceIndex != 0,
                  .interfaceIndex = interfaceIndex,
                  .viaGateway = gateway,
                  .gateway = gatewayAddress};
    return ReplyState::done;
  }
  return messages.malformed() ? ReplyState::failed : ReplyState::more;
}

Result<NeighbourTable> NeighbourTable::open() {
  Fd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (socket.get() < 0) {
    return SysError{"socket", errno};
  }
  // The limit holds for each receive and not for the whole query: every datagram that arrives,
  // even one passed over, starts the wait afresh.
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &replyWait, sizeof replyWait) != 0) {
    return SysError{"setsockopt", errno};
  }
  return NeighbourTable(std::move(socket));
}

template <typename Parse>
Result<void> NeighbourTable::readReplies(std::uint32_t sequence, Parse parse) {
  buffer_.resize(replyBufferSize);
  for (;;) {
    sockaddr_nl from{};
    socklen_t fromSize = sizeof from;
    // With MSG_TRUNC the kernel returns the datagram's real length even where the buffer is
    // smaller, which is how the check below notices a reply that was cut off.
    const ssize_t count = ::recvfrom(socket_.get(), buffer_.data(), buffer_.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A wait that ran out ends up here as well, with EAGAIN.
      return SysError{"recvfrom", errno};
    }
    if (static_cast<std::size_t>(count) > buffer_.size()) {
      return SysError{"recvfrom", EMSGSIZE};
    }
    const std::span<const std::uint8_t> replies(buffer_.data(), static_cast<std::size_t>(count));
    // Only the kernel's replies to this request; a late reply to an earlier one is passed over.
    if (from.nl_pid != 0 || replies.size() < sizeof(nlmsghdr) ||
        readAt<nlmsghdr>(replies, 0).nlmsg_seq != sequence) {
      continue;
    }
    switch (parse(replies)) {
      case ReplyState::done:
        return {};
      case ReplyState::failed:
        return SysError{"recvfrom", EBADMSG};
      case ReplyState::more:
        break;
    }
  }
}

Result<void> NeighbourTable::send(std::span<const std::uint8_t> request) {
  sockaddr_nl kernel{.nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = 0};
  if (::sendto(socket_.get(), request.data(), request.size(), 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return SysError{"sendto", errno};
  }
  return {};
}

Result<std::vector<Neighbour>> NeighbourTable::dump() {
  ndmsg body{};
  body.ndm_family = AF_UNSPEC;
  // Without a destination and with NLM_F_DUMP the kernel lists the entries of every family, ending
  // with NLMSG_DONE.
  Request request(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, ++sequence_, body);
  if (auto sent = send(request.bytes()); !sent.ok()) {
    return sent.error();
  }
  std::vector<Neighbour> neighbours;
  const auto read = readReplies(sequence_, [&](std::span<const std::uint8_t> bytes) {
    return parseNeighbourReplies(bytes, neighbours);
  });
  if (!read.ok()) {
    return read.error();
  }
  return neighbours;
}

// An error means that the query itself failed. An empty optional means that the kernel has no
// entry, or has one that the parser passed over, such as one still being resolved.
Result<std::optional<HardwareAddress>> NeighbourTable::find(const HostAddress& host,
                                                            unsigned interfaceIndex) {
  if (host.size() == 0) {
    return SysError{"sendto", EAFNOSUPPORT};
  }
  ndmsg body{};
  body.ndm_family = static_cast<unsigned char>(host.family);
  body.ndm_ifindex = static_cast<int>(interfaceIndex);
  Request request(RTM_GETNEIGH, NLM_F_REQUEST, ++sequence_, body);
  request.attribute(NDA_DST, host.bytes.data(), host.size());
  if (auto sent = send(request.bytes()); !sent.ok()) {
    return sent.error();
  }
  std::vector<Neighbour> found;
  const auto read = readReplies(sequence_, [&](std::span<const std::uint8_t> bytes) {
    return parseNeighbourReply(bytes, found);
  });
  if (!read.ok()) {
    return read.error();
  }
  if (found.empty()) {
    return std::optional<HardwareAddress>{};
  }
  return std::optional<HardwareAddress>{found.front().hardware};
}

Result<Route> NeighbourTable::routeTo(const HostAddress& host, unsigned scope) {
  if (host.size() == 0) {
    return SysError{"sendto", EAFNOSUPPORT};
  }
  rtmsg body{};
  body.rtm_family = static_cast<unsigned char>(host.family);
  // The full prefix, 32 or 128 bits, asks for the route to this one host.
  body.rtm_dst_len = static_cast<unsigned char>(host.size() * 8);
  Request request(RTM_GETROUTE, NLM_F_REQUEST, ++sequence_, body);
  request.attribute(RTA_DST, host.bytes.data(), host.size());
  // A scope ties the lookup to that interface; a link-local address doesn't tell by itself which
  // link it is on.
  if (scope != 0) {
    const std::uint32_t interfaceIndex = scope;
    request.attribute(RTA_OIF, &interfaceIndex, sizeof interfaceIndex);
  }
  if (auto sent = send(request.bytes()); !sent.ok()) {
    return sent.error();
  }
  // When the kernel reports an error such as an unreachable network, this stays as constructed and
  // is returned as a success. Failures to send or receive, a timeout among them, are still
  // returned as errors.
  Route route;
  const auto read = readReplies(sequence_, [&](std::span<const std::uint8_t> bytes) {
    const ReplyState state = parseRouteReply(bytes, route);
    // No route at all is an answer too: not on a link.
    return state == ReplyState::failed ? ReplyState::done : state;
  });
  if (!read.ok()) {
    return read.error();
  }
  return route;
}

}  // namespace ds
