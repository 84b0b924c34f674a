#include "net/frame.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "net/address.hpp"
#include "net/protocol.hpp"

namespace ds {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t ipv4Type = 0x0800;
constexpr std::uint16_t ipv6Type = 0x86DD;
constexpr std::uint16_t arpType = 0x0806;

HostAddress host(const std::string& text) {
  return HostAddress::of(Address::parse(text, 0).value());
}

// The first `size` bytes of `bytes`.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

void put16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8U));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// An Ethernet header from 00:1a:7c:42:00:77 to the tool host.
Bytes ethernet(std::uint16_t type) {
  Bytes frame{0x02, 0, 0, 0, 0, 1, 0x00, 0x1a, 0x7c, 0x42, 0x00, 0x77};
  put16(frame, type);
  return frame;
}

void udp(Bytes& frame, std::uint16_t from, std::uint16_t to, std::size_t payload) {
  put16(frame, from);
  put16(frame, to);
  put16(frame, static_cast<std::uint16_t>(8 + payload));
  put16(frame, 0);
  frame.insert(frame.end(), payload, 'x');
}

struct Ipv4 {
  std::uint8_t protocol = 17;
  // Flags and fragment offset: 0x4000 is "don't fragment".
  std::uint16_t fragment = 0x4000;
  // Bytes of options, a multiple of 4.
  std::size_t options = 0;
};

Bytes ipv4Frame(std::uint16_t from, std::uint16_t to, Ipv4 ip = {}, std::size_t payload = 5) {
  Bytes frame = ethernet(ipv4Type);
  frame.push_back(static_cast<std::uint8_t>(0x40U | ((20 + ip.options) / 4)));
  frame.push_back(0);
  put16(frame, static_cast<std::uint16_t>(20 + ip.options + 8 + payload));
  put16(frame, 0x1234);
  put16(frame, ip.fragment);
  frame.push_back(64);
  frame.push_back(ip.protocol);
  put16(frame, 0);
  frame.insert(frame.end(), {192, 0, 2, 77, 198, 51, 100, 1});
  frame.insert(frame.end(), ip.options, 1);  // no-operation options
  udp(frame, from, to, payload);
  return frame;
}

Bytes ipv6Frame(std::uint16_t from, std::uint16_t to, std::uint8_t next = 17,
                std::size_t payload = 5) {
  Bytes frame = ethernet(ipv6Type);
  frame.insert(frame.end(), {0x60, 0, 0, 0});
  put16(frame, static_cast<std::uint16_t>(8 + payload));
  frame.push_back(next);
  frame.push_back(64);
  const Bytes source{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77};
  Bytes destination = source;
  destination.back() = 1;
  frame.insert(frame.end(), source.begin(), source.end());
  frame.insert(frame.end(), destination.begin(), destination.end());
  udp(frame, from, to, payload);
  return frame;
}

// A datagram socket pair with the filter on its receiving end: each datagram written is one
// frame, offset 0 its first byte, as on a packet socket.
struct FilteredPair {
  FilteredPair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
      return;
    }
    writer = Fd(ends[0]);
    reader = Fd(ends[1]);
    const std::vector<sock_filter> filter = replyFrameFilter(replyPort);
    const sock_fprog program{.len = static_cast<unsigned short>(filter.size()),
                             .filter = const_cast<sock_filter*>(filter.data())};
    attached =
        ::setsockopt(reader.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
  }

  // What of `frame` the filter lets through: none where it drops it.
  std::optional<Bytes> through(const Bytes& frame) const {
    if (::send(writer.get(), frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) {
      return std::nullopt;
    }
    Bytes room(2048);
    const ssize_t size = ::recv(reader.get(), room.data(), room.size(), 0);
    if (size < 0) {
      return std::nullopt;
    }
    room.resize(static_cast<std::size_t>(size));
    return room;
  }

  Fd writer;
  Fd reader;
  bool attached = false;
};

struct FilterCase {
  const char* name;
  Bytes frame;
  // The bytes let through, headers only; 0 where the frame is dropped.
  std::size_t passed;
};

TEST(ReplyFrameFilter, PassesTheHeadersOfUdpToTheReplyPortOnly) {
  const FilteredPair pair;
  ASSERT_TRUE(pair.attached);
  Bytes vlan = ipv4Frame(40000, replyPort);
  vlan[12] = 0x81;
  vlan[13] = 0x00;
  Bytes arp = ethernet(arpType);
  arp.resize(42);
  const std::vector<FilterCase> cases{
      {"IPv4 answer", ipv4Frame(40000, replyPort), 14 + 20 + 8},
      {"IPv4 answer with options", ipv4Frame(40000, replyPort, {.options = 12}), 14 + 32 + 8},
      {"IPv4 first fragment", ipv4Frame(40000, replyPort, {.fragment = 0x2000}), 14 + 20 + 8},
      {"IPv4 later fragment", ipv4Frame(40000, replyPort, {.fragment = 0x00B9}), 0},
      {"IPv4 to the probe port", ipv4Frame(replyPort, probePort), 0},
      {"IPv4 to another port", ipv4Frame(40000, 53), 0},
      {"IPv4 TCP to the reply port", ipv4Frame(40000, replyPort, {.protocol = 6}), 0},
      {"IPv6 answer", ipv6Frame(40000, replyPort), 14 + 40 + 8},
      {"IPv6 to another port", ipv6Frame(40000, 9983), 0},
      {"IPv6 with an extension header", ipv6Frame(40000, replyPort, 0), 0},
      {"IPv6 TCP", ipv6Frame(40000, replyPort, 6), 0},
      {"VLAN tag", vlan, 0},
      {"ARP", arp, 0},
      {"cut short", cut(ipv4Frame(40000, replyPort), 30), 0},
  };
  for (const FilterCase& test : cases) {
    const auto through = pair.through(test.frame);
    if (test.passed == 0) {
      EXPECT_FALSE(through) << test.name;
      continue;
    }
    ASSERT_TRUE(through) << test.name;
    EXPECT_EQ(*through, Bytes(test.frame.begin(), test.frame.begin() + test.passed)) << test.name;
  }
}

TEST(ParseFrame, ReadsTheSenderOfWhatTheFilterPasses) {
  const FilteredPair pair;
  ASSERT_TRUE(pair.attached);
  for (const Bytes& frame :
       {ipv4Frame(40002, replyPort, {.options = 4}), ipv6Frame(40002, replyPort)}) {
    const auto headers = pair.through(frame);
    ASSERT_TRUE(headers);
    const auto sender = parseFrame(*headers);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->mac, (std::array<std::uint8_t, 6>{0x00, 0x1a, 0x7c, 0x42, 0x00, 0x77}));
    EXPECT_EQ(sender->host, host(frame[12] == 0x08 ? "192.0.2.77" : "2001:db8::77"));
    EXPECT_EQ(sender->port, 40002);
    EXPECT_EQ(sender->toPort, replyPort);
  }
}

TEST(ParseFrame, RefusesWhatDoesNotHoldAUdpHeaderWhole) {
  Bytes shortIhl = ipv4Frame(40000, replyPort);
  shortIhl[14] = 0x44;
  Bytes ipv6Version = ipv6Frame(40000, replyPort);
  ipv6Version[14] = 0x40;
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"empty", {}},
      {"Ethernet only", ethernet(ipv4Type)},
      {"IPv4 cut in its UDP header", cut(ipv4Frame(1, 2), 40)},
      {"IPv4 header shorter than 20 bytes", shortIhl},
      {"IPv4 later fragment", ipv4Frame(40000, replyPort, {.fragment = 0x0010})},
      {"IPv4 TCP", ipv4Frame(40000, replyPort, {.protocol = 6})},
      {"IPv6 with an extension header", ipv6Frame(40000, replyPort, 0)},
      {"IPv6 frame with IPv4's version", ipv6Version},
      {"IPv6 cut in its UDP header", cut(ipv6Frame(1, 2), 60)},
  };
  for (const auto& [name, frame] : cases) {
    EXPECT_FALSE(parseFrame(frame)) << name;
  }
}

Neighbour neighbour(const std::string& address, std::vector<std::uint8_t> mac) {
  Neighbour entry{.host = host(address), .interfaceIndex = 2, .hardware = {}};
  std::copy(mac.begin(), mac.end(), entry.hardware.bytes.begin());
  entry.hardware.size = mac.size();
  return entry;
}

struct SenderCase {
  const char* name;
  Route route;
  std::vector<Neighbour> neighbours;
  bool senders;
};

TEST(FrameIsSenders, NeverTakesARoutersAddressForTheSenders) {
  const std::vector<std::uint8_t> device{0x00, 0x1a, 0x7c, 0x42, 0x00, 0x77};
  const std::vector<std::uint8_t> router{0x00, 0x1a, 0x7c, 0x00, 0x00, 0xfe};
  const Route direct{.direct = true, .interfaceIndex = 2, .viaGateway = false, .gateway = {}};
  const Route none{};
  const Route viaRouter{
      .direct = false, .interfaceIndex = 2, .viaGateway = true, .gateway = host("198.51.100.254")};
  const Route viaSeveral{.direct = false, .interfaceIndex = 2, .viaGateway = true, .gateway = {}};
  const std::vector<SenderCase> cases{
      {"on a link of the host", direct, {}, true},
      {"no route, no neighbour with its address", none, {}, true},
      {"no route, its address is another neighbour's",
       none,
       {neighbour("198.51.100.9", device)},
       false},
      {"its own stale entry does not count", none, {neighbour("192.0.2.77", device)}, true},
      {"misaddressed, the gateway known with another address",
       viaRouter,
       {neighbour("198.51.100.254", router)},
       true},
      {"behind the gateway: its address", viaRouter, {neighbour("198.51.100.254", device)}, false},
      {"the gateway unknown: can't tell", viaRouter, {}, false},
      {"several gateways: can't tell", viaSeveral, {neighbour("198.51.100.254", router)}, false},
  };
  for (const SenderCase& test : cases) {
    EXPECT_EQ(frameIsSenders(test.route, host("192.0.2.77"), device, test.neighbours), test.senders)
        << test.name;
  }
}

}  // namespace
}  // namespace ds
