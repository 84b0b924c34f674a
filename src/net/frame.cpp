/*
 * Picks out the UDP frames sent to one port and reads who sent them. replyFrameFilter() builds the
 * program that the kernel runs on a frame; parseFrame() then reads the addresses and ports from
 * the headers that were kept, checking lengths and protocol again rather than relying on the
 * filter. frameIsSenders() is a separate step, which decides from the route and the neighbours
 * whether the hardware address belongs to the sender. The filter and the parser must agree on the
 * header offsets.
 */
#include "net/frame.hpp"

#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace ds {
namespace {

constexpr std::size_t ethernetSize = 14;
constexpr std::size_t ipv6Size = 40;
constexpr std::size_t udpSize = 8;
constexpr std::uint16_t ipv4Type = 0x0800;
constexpr std::uint16_t ipv6Type = 0x86DD;
constexpr std::uint8_t udpProtocol = 17;
// The fragment offset of an IPv4 header's flags and offset field.
constexpr std::uint16_t fragmentOffset = 0x1FFF;

// Reads a 16-bit field in network order: 0x86 then 0xDD gives 0x86DD. It checks no bounds, so
// callers first make sure that `at` + 1 lies inside.
std::uint16_t at16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8U) | bytes[at + 1]);
}

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) { return {code, 0, 0, k}; }
constexpr sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue,
                           std::uint8_t ifFalse) {
  return {code, ifTrue, ifFalse, k};
}

}  // namespace

std::vector<sock_filter> replyFrameFilter(std::uint16_t port) {
  // Jumps count the instructions skipped; `drop` is the last one.
  constexpr std::uint8_t ipv4At = 2;
  // Instruction 14 compares the EtherType loaded at 2, so it has to be reached straight from the
  // jump at 3, before another load replaces that value.
  constexpr std::uint8_t ipv6At = 14;
  constexpr std::uint8_t dropAt = 20;
  // A jump counts from the instruction after itself: from 1 to 20 is 20 - 1 - 1 = 18. Adding or
  // removing an instruction shifts these positions and the numbers given to toDrop.
  const auto toDrop = [](std::uint8_t from) {
    return static_cast<std::uint8_t>(dropAt - from - 1);
  };
  // A return gives the bytes to keep, and 0 drops the frame. Instruction 8 puts the IPv4 header's
  // length in X, so options move both the port load and the kept size: a 20-byte header keeps 20 +
  // 14 + 8 = 42 bytes, a 60-byte one 82.
  return {
      // 0: nothing the host sends itself.
      statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)),
      jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, toDrop(1), 0),
      // 2: IPv4, UDP, the first fragment or a whole datagram, to `port`.
      statement(BPF_LD | BPF_H | BPF_ABS, 12),
      jump(BPF_JMP | BPF_JEQ | BPF_K, ipv4Type, 0, ipv6At - ipv4At - 2),
      statement(BPF_LD | BPF_B | BPF_ABS, ethernetSize + 9),
      jump(BPF_JMP | BPF_JEQ | BPF_K, udpProtocol, 0, toDrop(5)),
      statement(BPF_LD | BPF_H | BPF_ABS, ethernetSize + 6),
      jump(BPF_JMP | BPF_JSET | BPF_K, fragmentOffset, toDrop(7), 0),
      statement(BPF_LDX | BPF_B | BPF_MSH, ethernetSize),
      statement(BPF_LD | BPF_H | BPF_IND, ethernetSize + 2),
      jump(BPF_JMP | BPF_JEQ | BPF_K, port, 0, toDrop(10)),
      // 11: the headers only: Ethernet, IPv4 of its length, UDP.
      statement(BPF_MISC | BPF_TXA, 0),
      statement(BPF_ALU | BPF_ADD | BPF_K, ethernetSize + udpSize),
      statement(BPF_RET | BPF_A, 0),
      // 14: IPv6 with UDP as its next header, to `port`.
      jump(BPF_JMP | BPF_JEQ | BPF_K, ipv6Type, 0, toDrop(14)),
      statement(BPF_LD | BPF_B | BPF_ABS, ethernetSize + 6),
      jump(BPF_JMP | BPF_JEQ | BPF_K, udpProtocol, 0, toDrop(16)),
      statement(BPF_LD | BPF_H | BPF_ABS, ethernetSize + ipv6Size + 2),
      jump(BPF_JMP | BPF_JEQ | BPF_K, port, 0, toDrop(18)),
      statement(BPF_RET | BPF_K, ethernetSize + ipv6Size + udpSize),
      // 20: drop.
      statement(BPF_RET | BPF_K, 0),
  };
}

std::optional<FrameSender> parseFrame(std::span<const std::uint8_t> frame) {
  if (frame.size() < ethernetSize) {
    return std::nullopt;
  }
  FrameSender sender;
  // The destination's hardware address takes bytes 0 to 5, the source's 6 to 11.
  std::copy_n(frame.begin() + 6, sender.mac.size(), sender.mac.begin());
  const std::uint16_t type = at16(frame, 12);
  const std::span<const std::uint8_t> packet = frame.subspan(ethernetSize);
  std::size_t udpAt = 0;
  if (type == ipv4Type) {
    if (packet.size() < 20 || (packet[0] >> 4U) != 4) {
      return std::nullopt;
    }
    // The low four bits count 4-byte words: 0x45 gives 5 * 4 = 20 bytes. The result may be as much
    // as 60, more than the packet holds, which the check before the ports are read catches.
    const std::size_t headerSize = std::size_t{packet[0] & 0x0FU} * 4U;
    // A later fragment carries no UDP header, so payload bytes would be read as ports.
    if (headerSize < 20 || packet[9] != udpProtocol || (at16(packet, 6) & fragmentOffset) != 0) {
      return std::nullopt;
    }
    sender.host.family = AF_INET;
    std::copy_n(packet.begin() + 12, 4, sender.host.bytes.begin());
    udpAt = headerSize;
  } else if (type == ipv6Type) {
    if (packet.size() < ipv6Size || (packet[0] >> 4U) != 6 || packet[6] != udpProtocol) {
      return std::nullopt;
    }
    sender.host.family = AF_INET6;
    std::copy_n(packet.begin() + 8, 16, sender.host.bytes.begin());
    udpAt = ipv6Size;
  } else {
    return std::nullopt;
  }
  if (packet.size() < udpAt + udpSize) {
    return std::nullopt;
  }
  sender.port = at16(packet, udpAt);
  sender.toPort = at16(packet, udpAt + 2);
  return sender;
}

bool frameIsSenders(const Route& route, const HostAddress& sender,
                    std::span<const std::uint8_t> mac, std::span<const Neighbour> neighbours) {
  if (route.direct) {
    return true;
  }
  // Without a gateway in the route, only a neighbour with the same hardware address can turn the
  // answer to no. With one, the gateway must also be listed: if it is missing, `mac` might be the
  // gateway's own, and the answer stays no.
  bool gatewayKnown = !route.viaGateway;
  for (const Neighbour& neighbour : neighbours) {
    // The sender's own entry may hold `mac`, which says nothing against it.
    if (neighbour.host == sender) {
      continue;
    }
    if (std::ranges::equal(neighbour.hardware.view(), mac)) {
      return false;
    }
    if (route.viaGateway && route.gateway.family != 0 && neighbour.host == route.gateway) {
      gatewayKnown = true;
    }
  }
  return gatewayKnown;
}

}  // namespace ds
