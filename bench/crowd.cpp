// bench-crowd: thousands of devices, each with an address of its own, for the device table at
// scale. device-sim's --devices share one address, and the tool tells devices apart by address,
// so here each device is an IPv6 address of 2001:db8:1::/112 (2001:db8:1::1 and up), sent from
// with packet info on one socket that may use addresses the host does not hold (IPV6_FREEBIND).
// Each probe that reaches UDP port 9981 gets one answer from every device, "crowd device N\n"
// (padded with dots before the line break to SIZE bytes where given), to port 9982 of 2001:db8::1;
// it runs until killed.
//
//   bench-crowd COUNT [SIZE]
//
// Run it only inside the lab's device host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "net/address.hpp"
#include "net/protocol.hpp"

namespace {

constexpr unsigned long mostDevices = 65535;
constexpr unsigned devicePort = 40000;

int fail(const char* what) {
  std::fprintf(stderr, "bench-crowd: %s: %s\n", what, std::strerror(errno));
  return 1;
}

sockaddr_in6 ipv6(const char* text, std::uint16_t port) {
  sockaddr_in6 address{};
  const ds::Address parsed = ds::Address::parse(text, port).value();
  std::memcpy(&address, &parsed.storage, sizeof address);
  return address;
}

}  // namespace

int main(int argc, char* argv[]) {
  const unsigned long count = argc == 2 || argc == 3 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const unsigned long answerSize = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  if (count == 0 || count > mostDevices || answerSize > ds::maxAnswerSize) {
    std::fputs("usage: bench-crowd COUNT [SIZE] (1 to 65535 devices, at most 1024 bytes)\n",
               stderr);
    return 2;
  }
  const ds::Fd probes(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(ds::probePort);
  if (probes.get() < 0 ||
      ::bind(probes.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return fail("probe socket");
  }
  const ds::Fd answers(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  const sockaddr_in6 from = ipv6("::", devicePort);
  if (answers.get() < 0 ||
      ::setsockopt(answers.get(), IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on) != 0 ||
      ::bind(answers.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    return fail("answer socket");
  }
  const sockaddr_in6 to = ipv6("2001:db8::1", ds::replyPort);
  const sockaddr_in6 first = ipv6("2001:db8:1::", 0);

  std::array<char, 64> probe{};
  for (;;) {
    const ssize_t size = ::recv(probes.get(), probe.data(), probe.size(), 0);
    if (size < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail("recv");
    }
    if (std::string_view(probe.data(), static_cast<std::size_t>(size)) != ds::probeMessage) {
      continue;
    }
    for (unsigned long device = 1; device <= count; ++device) {
      std::string payload = "crowd device " + std::to_string(device);
      if (payload.size() + 1 < answerSize) {
        payload.append(answerSize - payload.size() - 1, '.');
      }
      payload += '\n';
      in6_pktinfo info{};
      info.ipi6_addr = first.sin6_addr;
      info.ipi6_addr.s6_addr[14] = static_cast<unsigned char>(device >> 8U);
      info.ipi6_addr.s6_addr[15] = static_cast<unsigned char>(device & 0xFFU);
      alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof info)> control{};
      iovec vector{const_cast<char*>(payload.data()), payload.size()};
      msghdr message{};
      message.msg_name = const_cast<sockaddr_in6*>(&to);
      message.msg_namelen = sizeof to;
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = IPPROTO_IPV6;
      header->cmsg_type = IPV6_PKTINFO;
      header->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(header), &info, sizeof info);
      while (::sendmsg(answers.get(), &message, 0) < 0) {
        if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
          return fail("sendmsg");
        }
      }
    }
  }
}
