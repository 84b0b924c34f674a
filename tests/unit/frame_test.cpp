/*
 * Builds Ethernet frames byte by byte and checks the path a captured answer takes: the socket
 * filter that keeps only headers, the walk over a packet ring block, the parser that reads the
 * sender, and the decision whether a link-layer address is the sender's own. The filter runs in
 * the kernel on a local socket pair, and ring blocks are laid out in plain memory, so no packet
 * socket is opened. Most refusal cases start from a valid frame or block and change one thing, so
 * that the changed part alone explains the refusal.
 */
#include "net/frame.hpp"

#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "net/address.hpp"
#include "net/frame_block.hpp"
#include "net/protocol.hpp"

namespace ds {
namespace {

using Bytes = std::vector<std::uint8_t>;

// EtherTypes as plain numbers; put16 turns them into wire order.
constexpr std::uint16_t ipv4Type = 0x0800;
constexpr std::uint16_t ipv6Type = 0x86DD;
constexpr std::uint16_t arpType = 0x0806;

// Port 0 is a filler, as only the address is kept. Text that does not parse makes value() throw,
// which fails the test.
HostAddress host(const std::string& text) {
  return HostAddress::of(Address::parse(text, 0).value());
}

// The first `size` bytes of `bytes`.
Bytes cut(Bytes bytes, std::size_t size) {
  // A size beyond the end would pad with zeros instead of cutting, so callers keep it below the
  // length they pass in.
  bytes.resize(size);
  return bytes;
}

// Appends high byte first, as network headers need: 0x86DD becomes 86, DD.
void put16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8U));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// An Ethernet header from 00:1a:7c:42:00:77 to the tool host.
Bytes ethernet(std::uint16_t type) {
  // Destination comes first, then source, six bytes each, which puts the type at offsets 12 and
  // 13. Tests below rewrite or read it there.
  Bytes frame{0x02, 0, 0, 0, 0, 1, 0x00, 0x1a, 0x7c, 0x42, 0x00, 0x77};
  put16(frame, type);
  return frame;
}

// Appends at the end of the frame, so the IP header must already be there. The length field counts
// its own 8 byte header: a payload of 5 gives 13.
void udp(Bytes& frame, std::uint16_t from, std::uint16_t to, std::size_t payload) {
  put16(frame, from);
  put16(frame, to);
  put16(frame, static_cast<std::uint16_t>(8 + payload));
  put16(frame, 0);
  frame.insert(frame.end(), payload, 'x');
}

// The parts of an IPv4 header that tests vary. The defaults give an unfragmented UDP packet
// without options.
struct Ipv4 {
  std::uint8_t protocol = 17;
  // Flags and fragment offset: 0x4000 is "don't fragment".
  std::uint16_t fragment = 0x4000;
  // Bytes of options, a multiple of 4.
  std::size_t options = 0;
};

Bytes ipv4Frame(std::uint16_t from, std::uint16_t to, Ipv4 ip = {}, std::size_t payload = 5) {
  Bytes frame = ethernet(ipv4Type);
  // Version 4 sits in the high half, the header length in 32-bit words in the low half. With 12
  // bytes of options that is 32 / 4 = 8, so 0x48; 40 bytes of options is the most that fits.
  frame.push_back(static_cast<std::uint8_t>(0x40U | ((20 + ip.options) / 4)));
  frame.push_back(0);
  put16(frame, static_cast<std::uint16_t>(20 + ip.options + 8 + payload));
  put16(frame, 0x1234);
  put16(frame, ip.fragment);
  frame.push_back(64);
  frame.push_back(ip.protocol);
  // The header checksum stays zero, since these frames never go through an IP stack.
  put16(frame, 0);
  frame.insert(frame.end(), {192, 0, 2, 77, 198, 51, 100, 1});
  frame.insert(frame.end(), ip.options, 1);  // no-operation options
  udp(frame, from, to, payload);
  return frame;
}

// `next` changes only the next-header field; the UDP header still follows directly. A frame with 0
// or 6 there has the right port at the usual offset, so only a check of that field can refuse it.
Bytes ipv6Frame(std::uint16_t from, std::uint16_t to, std::uint8_t next = 17,
                std::size_t payload = 5) {
  Bytes frame = ethernet(ipv6Type);
  frame.insert(frame.end(), {0x60, 0, 0, 0});
  // Unlike IPv4's total length, this leaves out the 40 byte IP header: 8 + 5 = 13.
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
  // A failure here leaves `attached` false, which tests assert before they send anything.
  FilteredPair() {
    int ends[2];
    // Non-blocking matters for the reader: after a dropped frame there is nothing to receive, and
    // a blocking recv would hang the test.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
      return;
    }
    writer = Fd(ends[0]);
    reader = Fd(ends[1]);
    const std::vector<sock_filter> filter = replyFrameFilter(replyPort);
    // The program only points into `filter`, which must live until setsockopt has copied it. The
    // cast is needed because sock_fprog takes a non-const pointer, though the kernel does not
    // write through it.
    const sock_fprog program{.len = static_cast<unsigned short>(filter.size()),
                             .filter = const_cast<sock_filter*>(filter.data())};
    attached =
        ::setsockopt(reader.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
  }

  // What of `frame` the filter lets through: none where it drops it.
  std::optional<Bytes> through(const Bytes& frame) const {
    // A frame that the filter drops still counts as sent in full, so the drop shows only in the
    // recv below.
    if (::send(writer.get(), frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) {
      return std::nullopt;
    }
    // Larger than any frame built here, so a shorter result is the filter's cut and not the
    // buffer's.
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
  // 0x8100 replaces the IPv4 type while the rest of the frame stays a valid answer.
  vlan[12] = 0x81;
  vlan[13] = 0x00;
  Bytes arp = ethernet(arpType);
  arp.resize(42);
  // A first fragment (0x2000, more to come, offset 0) still holds the UDP header and passes.
  // 0x00B9 is offset 185 in units of 8 bytes, so 1480 bytes in, where payload stands in place of
  // ports.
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
    // Compares content as well as length: a plain IPv4 answer of 47 bytes must come back as its
    // first 42, without the payload.
    EXPECT_EQ(*through, Bytes(test.frame.begin(), test.frame.begin() + test.passed)) << test.name;
  }
}

TEST(ParseFrame, ReadsTheSenderOfWhatTheFilterPasses) {
  const FilteredPair pair;
  ASSERT_TRUE(pair.attached);
  // Four bytes of options move the UDP header from offset 34 to 38, so a parser that assumes a 20
  // byte IPv4 header would read the wrong ports.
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
  // Version 4 with a length of 4 words, which is 16 bytes and below the minimum of 20.
  shortIhl[14] = 0x44;
  Bytes ipv6Version = ipv6Frame(40000, replyPort);
  // The version says 4 while the EtherType still says IPv6.
  ipv6Version[14] = 0x40;
  // The cuts at 40 and 60 bytes each end two bytes before the UDP header does, at 42 and 62.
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

// `mac` must fit into the fixed array of the entry, as the copy does not check. Interface 2
// matches the routes used below.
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
  // True where the frame's source link-layer address may be taken as the sender's own.
  bool senders;
};

TEST(FrameIsSenders, NeverTakesARoutersAddressForTheSenders) {
  const std::vector<std::uint8_t> device{0x00, 0x1a, 0x7c, 0x42, 0x00, 0x77};
  const std::vector<std::uint8_t> router{0x00, 0x1a, 0x7c, 0x00, 0x00, 0xfe};
  const Route direct{.direct = true, .interfaceIndex = 2, .viaGateway = false, .gateway = {}};
  const Route none{};
  const Route viaRouter{
      .direct = false, .interfaceIndex = 2, .viaGateway = true, .gateway = host("198.51.100.254")};
  // A gateway is in use but no single address is given for it, so there is no neighbour entry to
  // compare with.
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
  // Sender and frame address are the same in each case; only the route and the neighbour table
  // change the outcome.
  for (const SenderCase& test : cases) {
    EXPECT_EQ(frameIsSenders(test.route, host("192.0.2.77"), device, test.neighbours), test.senders)
        << test.name;
  }
}

// A block of a packet ring as the kernel lays it out: a descriptor, then each frame's header, its
// link-layer address and its bytes, the next header aligned after them.
struct BlockFrame {
  Bytes bytes;
  int interfaceIndex = 2;
  std::uint8_t packetType = PACKET_HOST;
};

// Counted from the start of the block, right after the 48 byte descriptor. The two offsets below
// count from the start of a frame's header.
constexpr std::size_t firstFrameAt = 48;
constexpr std::size_t frameHeader = 48;
// The header's 48 bytes and the 20 of sockaddr_ll end at 68, so the frame's bytes overlap neither.
constexpr std::size_t bytesAt = 82;

template <typename T>
void putAt(Bytes& block, std::size_t at, const T& value) {
  // Copies instead of casting, so alignment does not matter. There is no bounds check: the value
  // must fit between `at` and the end of the block.
  std::memcpy(block.data() + at, &value, sizeof value);
}

Bytes ringBlock(const std::vector<BlockFrame>& frames, std::size_t size = 4096) {
  // The filler is not zero, so a walk that strays into unused space reads conspicuous values
  // instead of a harmless-looking empty header.
  Bytes block(size, 0xEE);
  tpacket_block_desc descriptor{};
  descriptor.version = TPACKET_V3;
  descriptor.hdr.bh1.block_status = TP_STATUS_USER;
  descriptor.hdr.bh1.num_pkts = static_cast<std::uint32_t>(frames.size());
  descriptor.hdr.bh1.offset_to_first_pkt = firstFrameAt;
  putAt(block, 0, descriptor);
  std::size_t at = firstFrameAt;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const Bytes& bytes = frames[index].bytes;
    // Rounds up to a multiple of 16: 82 + 42 = 124 becomes 128.
    const std::size_t next = (bytesAt + bytes.size() + 15) / 16 * 16;
    tpacket3_hdr header{};
    // The offset is relative to this header, and 0 marks the last frame.
    header.tp_next_offset = index + 1 < frames.size() ? static_cast<std::uint32_t>(next) : 0;
    header.tp_snaplen = static_cast<std::uint32_t>(bytes.size());
    // The length on the wire exceeds what was captured, as when the filter cuts off a 5 byte
    // payload. A walk that used tp_len would return 5 bytes too many.
    header.tp_len = header.tp_snaplen + 5;
    header.tp_status = TP_STATUS_USER;
    header.tp_mac = bytesAt;
    putAt(block, at, header);
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_ifindex = frames[index].interfaceIndex;
    link.sll_pkttype = frames[index].packetType;
    putAt(block, at + frameHeader, link);
    std::copy(bytes.begin(), bytes.end(),
              block.begin() + static_cast<std::ptrdiff_t>(at + bytesAt));
    at += next;
  }
  return block;
}

// Every frame the walk yields, as bytes, interface and packet type.
std::vector<BlockFrame> walk(const Bytes& block) {
  std::vector<BlockFrame> frames;
  RingBlock walker(block);
  for (auto frame = walker.next(); frame; frame = walker.next()) {
    frames.push_back({Bytes(frame->bytes.begin(), frame->bytes.end()),
                      static_cast<int>(frame->interfaceIndex), frame->packetType});
  }
  return frames;
}

std::vector<Bytes> bytesOf(const std::vector<BlockFrame>& frames) {
  std::vector<Bytes> all;
  for (const BlockFrame& frame : frames) {
    all.push_back(frame.bytes);
  }
  return all;
}

// Lengths, interfaces and packet types vary so that a mix-up between frames shows. The outgoing
// frame is expected too: the walk reports the type and leaves the choice to its caller.
TEST(RingBlock, ReadsEachFrameWithItsInterfaceAndType) {
  const std::vector<BlockFrame> frames{
      {cut(ipv4Frame(40000, replyPort), 42), 2, PACKET_HOST},
      {cut(ipv6Frame(40001, replyPort), 62), 7, PACKET_BROADCAST},
      {cut(ipv4Frame(40002, replyPort, {.options = 8}), 50), 2, PACKET_OUTGOING},
  };
  const auto read = walk(ringBlock(frames));
  ASSERT_EQ(read.size(), frames.size());
  for (std::size_t at = 0; at < frames.size(); ++at) {
    EXPECT_EQ(read[at].bytes, frames[at].bytes) << at;
    EXPECT_EQ(read[at].interfaceIndex, frames[at].interfaceIndex) << at;
    EXPECT_EQ(read[at].packetType, frames[at].packetType) << at;
  }
  // The descriptor still points at offset 48 here, so only the count of 0 keeps the filler from
  // being read as a header.
  EXPECT_TRUE(walk(ringBlock({})).empty());
}

TEST(RingBlock, NeverReadsPastTheBlockWhateverItsHeadersSay) {
  const Bytes first = cut(ipv4Frame(40000, replyPort), 42);
  const Bytes second = cut(ipv6Frame(40001, replyPort), 62);
  const Bytes two = ringBlock({{first}, {second}});
  // 48 + 128 = 176, the same rounding as in ringBlock; the two must change together.
  const std::size_t secondAt = firstFrameAt + (bytesAt + first.size() + 15) / 16 * 16;
  // Each case alters its own copy, so `two` stays intact for the others.
  const auto changed = [&](auto change) {
    Bytes block = two;
    change(block);
    return block;
  };
  const auto header = [](const Bytes& block, std::size_t at) {
    tpacket3_hdr value{};
    std::memcpy(&value, block.data() + at, sizeof value);
    return value;
  };
  const auto setHeader = [&](Bytes& block, std::size_t at, auto change) {
    tpacket3_hdr value = header(block, at);
    change(value);
    putAt(block, at, value);
  };
  const auto setDescriptor = [](Bytes& block, std::uint32_t count, std::uint32_t first) {
    tpacket_block_desc value{};
    std::memcpy(&value, block.data(), sizeof value);
    value.hdr.bh1.num_pkts = count;
    value.hdr.bh1.offset_to_first_pkt = first;
    putAt(block, 0, value);
  };
  struct Case {
    const char* name;
    Bytes block;
    std::vector<Bytes> read;
  };
  // A bad frame ends the walk, but frames before it are still returned. Offset 8 lies inside the
  // 48 byte descriptor, and 4096 - 40 leaves too little for a 48 byte header. A length of 4000
  // would end at 176 + 82 + 4000 = 4258, beyond 4096. With a count of 9 the walk stops at the
  // second frame, whose next offset is 0.
  const std::vector<Case> cases{
      {"as laid out", two, {first, second}},
      {"fewer frames counted than laid out",
       changed([&](Bytes& b) { setDescriptor(b, 1, firstFrameAt); }),
       {first}},
      {"more frames counted than laid out",
       changed([&](Bytes& b) { setDescriptor(b, 9, firstFrameAt); }),
       {first, second}},
      {"the first frame inside the descriptor",
       changed([&](Bytes& b) { setDescriptor(b, 2, 8); }),
       {}},
      {"the first frame past the end", changed([&](Bytes& b) { setDescriptor(b, 2, 4096); }), {}},
      {"the first frame's header cut by the end",
       changed([&](Bytes& b) { setDescriptor(b, 2, 4096 - 40); }),
       {}},
      {"bytes that run past the end",
       changed(
           [&](Bytes& b) { setHeader(b, secondAt, [](tpacket3_hdr& h) { h.tp_snaplen = 4000; }); }),
       {first}},
      {"bytes that begin past the end",
       changed(
           [&](Bytes& b) { setHeader(b, secondAt, [](tpacket3_hdr& h) { h.tp_mac = 60000; }); }),
       {first}},
      {"bytes that overlap their header",
       changed([&](Bytes& b) { setHeader(b, secondAt, [](tpacket3_hdr& h) { h.tp_mac = 10; }); }),
       {first}},
      {"the next frame inside this one's bytes",
       changed([&](Bytes& b) {
         // The first frame's bytes end at 124, so a next header at 100 would overlap them. The
         // frame itself is whole and is still returned.
         setHeader(b, firstFrameAt, [](tpacket3_hdr& h) { h.tp_next_offset = 100; });
       }),
       {first}},
      {"the next frame past the end",
       changed([&](Bytes& b) {
         setHeader(b, firstFrameAt, [](tpacket3_hdr& h) { h.tp_next_offset = 5000; });
       }),
       {first}},
      {"a block shorter than its descriptor", cut(two, 20), {}},
      {"a block cut in the second frame's bytes", cut(two, secondAt + bytesAt + 10), {first}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(bytesOf(walk(test.block)), test.read) << test.name;
  }
}

}  // namespace
}  // namespace ds
