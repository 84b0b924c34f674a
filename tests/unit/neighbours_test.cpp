/*
 * Feeds hand-built netlink bytes to the parsers for neighbour lists, single neighbour replies and
 * route replies, and checks the state they return and the entries or route they fill in. The
 * helpers work in layers: attribute makes padded attributes, message puts a header and body before
 * them, and joined sets messages one after another in one buffer. No socket is opened, so cut or
 * contradictory replies can be tried as easily as good ones. The last test covers HostAddress, the
 * form in which neighbours carry their address.
 */
#include "net/neighbours.hpp"

#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ds {
namespace {

using Bytes = std::vector<std::uint8_t>;

void appendRaw(Bytes& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
  // Netlink aligns to four bytes, and resize fills with zeros. The total size of out is rounded,
  // not the piece added: 12 stays 12, 13 becomes 16.
  out.resize((out.size() + 3) & ~std::size_t{3});
}

Bytes attribute(unsigned short type, const Bytes& value) {
  Bytes out;
  // rta_len counts the 4-byte header and the value but not the padding: a 6-byte hardware address
  // says 10 and takes 12 bytes.
  const rtattr header{.rta_len = static_cast<unsigned short>(sizeof(rtattr) + value.size()),
                      .rta_type = type};
  appendRaw(out, &header, sizeof header);
  out.insert(out.end(), value.begin(), value.end());
  out.resize((out.size() + 3) & ~std::size_t{3});
  return out;
}

// One netlink message of `type` with `body` and `attributes`.
template <typename Body>
Bytes message(unsigned short type, const Body& body, const std::vector<Bytes>& attributes = {}) {
  Bytes payload;
  appendRaw(payload, &body, sizeof body);
  for (const Bytes& one : attributes) {
    payload.insert(payload.end(), one.begin(), one.end());
  }
  // The payload is padded by now, so nlmsg_len is the full distance to the next message and
  // messages can be put end to end.
  const nlmsghdr header{.nlmsg_len = static_cast<std::uint32_t>(sizeof(nlmsghdr) + payload.size()),
                        .nlmsg_type = type,
                        .nlmsg_flags = NLM_F_MULTI,
                        .nlmsg_seq = 1,
                        .nlmsg_pid = 0};
  Bytes out;
  appendRaw(out, &header, sizeof header);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes neighbourMessage(int family, const Bytes& host, const Bytes& hardware, std::uint16_t state,
                       int interfaceIndex = 2, std::uint8_t flags = 0) {
  ndmsg body{};
  body.ndm_family = static_cast<std::uint8_t>(family);
  body.ndm_ifindex = interfaceIndex;
  body.ndm_state = state;
  body.ndm_flags = flags;
  std::vector<Bytes> attributes{attribute(NDA_DST, host)};
  // Without hardware bytes the attribute is left out entirely, not sent with an empty value.
  if (!hardware.empty()) {
    attributes.push_back(attribute(NDA_LLADDR, hardware));
  }
  return message(RTM_NEWNEIGH, body, attributes);
}

Bytes done() { return message(NLMSG_DONE, 0); }
// The code is a negative errno; 0 makes the message an acknowledgement.
Bytes error(int code) { return message(NLMSG_ERROR, nlmsgerr{.error = code, .msg = {}}); }

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

const Bytes v4{198, 51, 100, 2};
const Bytes v6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const Bytes mac{0x00, 0x1a, 0x7c, 0x42, 0x00, 0x01};

TEST(NeighbourReplies, KeepOnlyEntriesThatNameAHardwareAddress) {
  const Bytes longAddress(20, 0xAB);
  // An entry is kept when it has a usable state, an interface, an address whose size fits its
  // family and a hardware address that is not all zeros; proxy entries are left out.
  const struct {
    const char* what;
    Bytes replies;
    std::size_t kept;
  } cases[] = {
      {"reachable IPv4", neighbourMessage(AF_INET, v4, mac, NUD_REACHABLE), 1},
      {"stale IPv6 link-local", neighbourMessage(AF_INET6, v6, mac, NUD_STALE), 1},
      {"permanent", neighbourMessage(AF_INET, v4, mac, NUD_PERMANENT), 1},
      {"delay and probe", neighbourMessage(AF_INET, v4, mac, NUD_DELAY | NUD_PROBE), 1},
      {"a 20-byte link address, whole", neighbourMessage(AF_INET6, v6, longAddress, NUD_STALE), 1},
      {"incomplete", neighbourMessage(AF_INET, v4, {}, NUD_INCOMPLETE), 0},
      {"failed with an old address", neighbourMessage(AF_INET, v4, mac, NUD_FAILED), 0},
      {"without ARP", neighbourMessage(AF_INET, v4, mac, NUD_NOARP), 0},
      {"no state", neighbourMessage(AF_INET, v4, mac, NUD_NONE), 0},
      {"all zeros", neighbourMessage(AF_INET, v4, Bytes(6, 0), NUD_REACHABLE), 0},
      {"proxy", neighbourMessage(AF_INET, v4, mac, NUD_PERMANENT, 2, NTF_PROXY), 0},
      {"no interface", neighbourMessage(AF_INET, v4, mac, NUD_REACHABLE, 0), 0},
      {"address of the wrong size", neighbourMessage(AF_INET, v6, mac, NUD_REACHABLE), 0},
      {"unknown family", neighbourMessage(AF_PACKET, v4, mac, NUD_REACHABLE), 0},
      {"other message types pass",
       joined({message(RTM_NEWROUTE, rtmsg{}), neighbourMessage(AF_INET, v4, mac, NUD_STALE)}), 1},
  };
  for (const auto& c : cases) {
    std::vector<Neighbour> neighbours;
    // Passing over an entry is not a failure, and without a done message the state stays at more.
    EXPECT_EQ(parseNeighbourReplies(c.replies, neighbours), ReplyState::more) << c.what;
    EXPECT_EQ(neighbours.size(), c.kept) << c.what;
  }
}

TEST(NeighbourReplies, CarryAddressInterfaceAndHardwareAddress) {
  const Bytes replies = joined({neighbourMessage(AF_INET, v4, mac, NUD_STALE, 7),
                                neighbourMessage(AF_INET6, v6, mac, NUD_REACHABLE, 9), done()});
  std::vector<Neighbour> neighbours;
  ASSERT_EQ(parseNeighbourReplies(replies, neighbours), ReplyState::done);
  ASSERT_EQ(neighbours.size(), 2U);
  EXPECT_EQ(neighbours[0].host.family, AF_INET);
  EXPECT_TRUE(std::equal(v4.begin(), v4.end(), neighbours[0].host.bytes.begin()));
  EXPECT_EQ(neighbours[0].interfaceIndex, 7U);
  EXPECT_EQ(Bytes(neighbours[0].hardware.view().begin(), neighbours[0].hardware.view().end()), mac);
  EXPECT_EQ(neighbours[1].host.family, AF_INET6);
  EXPECT_TRUE(std::equal(v6.begin(), v6.end(), neighbours[1].host.bytes.begin()));
  EXPECT_EQ(neighbours[1].interfaceIndex, 9U);
}

TEST(NeighbourReplies, EndAndFailuresAreTold) {
  const Bytes good = neighbourMessage(AF_INET, v4, mac, NUD_STALE);
  // good is 48 bytes: 16 of header, 12 of ndmsg, 8 for the address attribute and 12 for the padded
  // hardware one. On a little-endian host the first byte is the lowest of nlmsg_len, so the copy
  // claims 52.
  Bytes longer = good;
  longer[0] += 4;  // nlmsg_len beyond the buffer
  Bytes shortHeader = good;
  std::memset(shortHeader.data(), 0, 4);  // nlmsg_len 0
  // 8 is less than the 16 bytes of nlmsghdr itself.
  shortHeader[0] = 8;
  Bytes badAttribute = good;
  // The first attribute's length runs past its message.
  badAttribute[sizeof(nlmsghdr) + sizeof(ndmsg)] = 0xF0;
  // Entries read before an error stay in the list, so the error case keeps 1; an entry after done
  // is not kept, so three good ones give 2. The bad attribute claims 240 bytes where 20 are left,
  // and the short body has 4 of the 12 an ndmsg needs.
  const struct {
    const char* what;
    Bytes replies;
    ReplyState state;
    std::size_t kept;
  } cases[] = {
      {"empty", {}, ReplyState::more, 0},
      {"done", done(), ReplyState::done, 0},
      {"entries then done", joined({good, good, done(), good}), ReplyState::done, 2},
      {"an error", joined({good, error(-EPERM)}), ReplyState::failed, 1},
      {"an acknowledgement", error(0), ReplyState::done, 0},
      {"a cut header", Bytes(good.begin(), good.begin() + 10), ReplyState::failed, 0},
      {"a cut message", Bytes(good.begin(), good.end() - 4), ReplyState::failed, 0},
      {"a length beyond the buffer", longer, ReplyState::failed, 0},
      {"a length below the header", shortHeader, ReplyState::failed, 0},
      {"an attribute beyond its message", badAttribute, ReplyState::failed, 0},
      {"a body too short", message(RTM_NEWNEIGH, std::uint32_t{0}), ReplyState::failed, 0},
  };
  for (const auto& c : cases) {
    std::vector<Neighbour> neighbours;
    EXPECT_EQ(parseNeighbourReplies(c.replies, neighbours), c.state) << c.what;
    EXPECT_EQ(neighbours.size(), c.kept) << c.what;
  }
}

TEST(NeighbourReply, OneEntryOrNone) {
  // One message is the whole reply here, so a usable entry gives done where the list parser gives
  // more. ENOENT means there is no such entry and also ends as done, with nothing kept; EINVAL is
  // a failure.
  const struct {
    const char* what;
    Bytes reply;
    ReplyState state;
    std::size_t kept;
  } cases[] = {
      {"a usable entry", neighbourMessage(AF_INET, v4, mac, NUD_REACHABLE), ReplyState::done, 1},
      {"an entry still unresolved", neighbourMessage(AF_INET6, v6, {}, NUD_INCOMPLETE),
       ReplyState::done, 0},
      {"no entry", error(-ENOENT), ReplyState::done, 0},
      {"an acknowledgement", error(0), ReplyState::done, 0},
      {"a request the kernel can't take", error(-EINVAL), ReplyState::failed, 0},
      {"a cut message", Bytes(12, 0), ReplyState::failed, 0},
      {"an entry cut short",
       [] {
         // The header still says 48 bytes while 44 remain.
         Bytes cut = neighbourMessage(AF_INET, v4, mac, NUD_REACHABLE);
         cut.resize(cut.size() - 4);
         return cut;
       }(),
       ReplyState::failed, 0},
  };
  for (const auto& c : cases) {
    std::vector<Neighbour> neighbours;
    EXPECT_EQ(parseNeighbourReply(c.reply, neighbours), c.state) << c.what;
    EXPECT_EQ(neighbours.size(), c.kept) << c.what;
  }
}

Bytes routeMessage(std::uint8_t type, const std::vector<Bytes>& attributes) {
  rtmsg body{};
  body.rtm_family = AF_INET;
  body.rtm_type = type;
  return message(RTM_NEWROUTE, body, attributes);
}

Bytes u32(std::uint32_t value) {
  Bytes out(4);
  std::memcpy(out.data(), &value, 4);
  return out;
}

TEST(RouteReply, DirectOnlyWithoutAGateway) {
  // Direct needs a unicast route with an interface and no gateway, via or multipath attribute. The
  // interface is reported even where the route is not direct, such as 3 behind a gateway; the
  // multipath case has no RTA_OIF, hence 0.
  const struct {
    const char* what;
    Bytes reply;
    ReplyState state;
    bool direct;
    unsigned interfaceIndex;
  } cases[] = {
      {"on the link", routeMessage(RTN_UNICAST, {attribute(RTA_OIF, u32(3))}), ReplyState::done,
       true, 3},
      {"through a gateway",
       routeMessage(RTN_UNICAST, {attribute(RTA_GATEWAY, v4), attribute(RTA_OIF, u32(3))}),
       ReplyState::done, false, 3},
      {"through a gateway of the other family",
       routeMessage(RTN_UNICAST, {attribute(RTA_VIA, Bytes(18, 1)), attribute(RTA_OIF, u32(3))}),
       ReplyState::done, false, 3},
      {"over several paths", routeMessage(RTN_UNICAST, {attribute(RTA_MULTIPATH, Bytes(8, 0))}),
       ReplyState::done, false, 0},
      {"to this host", routeMessage(RTN_LOCAL, {attribute(RTA_OIF, u32(1))}), ReplyState::done,
       false, 1},
      {"no interface", routeMessage(RTN_UNICAST, {}), ReplyState::done, false, 0},
      {"unreachable", error(-ENETUNREACH), ReplyState::failed, false, 0},
      {"cut", Bytes(12, 0), ReplyState::failed, false, 0},
  };
  for (const auto& c : cases) {
    // A fresh Route for each case keeps one result from passing for the next; failed replies are
    // expected to leave false and 0.
    Route route;
    EXPECT_EQ(parseRouteReply(c.reply, route), c.state) << c.what;
    EXPECT_EQ(route.direct, c.direct) << c.what;
    EXPECT_EQ(route.interfaceIndex, c.interfaceIndex) << c.what;
  }
}

TEST(HostAddress, AnIpv4MappedSenderIsItsIpv4Address) {
  // Ports 1 and 2 differ, so equality also shows that the port plays no part in a HostAddress.
  const HostAddress mapped = HostAddress::of(*Address::parse("::ffff:198.51.100.2", 1));
  const HostAddress plain = HostAddress::of(*Address::parse("198.51.100.2", 2));
  EXPECT_EQ(mapped, plain);
  EXPECT_EQ(plain.size(), 4U);
  EXPECT_EQ(HostAddress::of(*Address::parse("2001:db8::2", 1)).size(), 16U);
}

}  // namespace
}  // namespace ds
