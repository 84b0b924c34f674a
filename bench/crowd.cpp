// bench-crowd: thousands of devices, each with an address of its own, for the device table at
// scale. device-sim's --devices share one address, and the tool tells devices apart by address,
// so here each device is an IPv6 address of 2001:db8:1::/112 (2001:db8:1::1 and up), sent from
// with packet info on one socket that may use addresses the host does not hold (IPV6_FREEBIND).
// Each probe that reaches UDP port 9981 gets one answer from every device, "crowd device N\n"
// (padded with dots before the line break to SIZE bytes where given), to port 9982 of 2001:db8::1;
// it runs until killed. With --colliding, the addresses are picked instead in 2001:db8:1::/64, as a
// sender who knows a table's fixed hash picks them, so that std::hash over their 16 bytes gives
// them all the same low 16 bits: one place of a table of up to 65,536. Picking them takes a few
// seconds of CPU.
//
//   bench-crowd COUNT [SIZE] [--colliding]
//
// Run it only inside the lab's device host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// 2001:db8:1::1 and up, `count` of them.
std::vector<in6_addr> countedAddresses(unsigned long count) {
  std::vector<in6_addr> addresses;
  for (unsigned long device = 1; device <= count; ++device) {
    in6_addr address = ipv6("2001:db8:1::", 0).sin6_addr;
    address.s6_addr[14] = static_cast<unsigned char>(device >> 8U);
    address.s6_addr[15] = static_cast<unsigned char>(device & 0xFFU);
    addresses.push_back(address);
  }
  return addresses;
}

// `count` addresses of 2001:db8:1::/64 whose std::hash has its low 16 bits 0, found on every CPU.
std::vector<in6_addr> collidingAddresses(unsigned long count) {
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  std::vector<std::vector<in6_addr>> found(threads);
  std::vector<std::thread> workers;
  for (unsigned thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&, thread] {
      in6_addr address = ipv6("2001:db8:1::", 0).sin6_addr;
      const unsigned long share = count / threads + 1;
      for (std::uint64_t host = thread + 1; found[thread].size() < share; host += threads) {
        for (int at = 0; at < 8; ++at) {
          address.s6_addr[8 + at] = static_cast<unsigned char>(host >> (56U - 8U * at));
        }
        const std::string_view bytes(reinterpret_cast<const char*>(address.s6_addr), 16);
        const std::size_t fixed = std::hash<std::string_view>{}(bytes);
        if ((fixed & 0xFFFFU) == 0) {
          found[thread].push_back(address);
        }
      }
    });
  }
  std::vector<in6_addr> addresses;
  for (unsigned thread = 0; thread < threads; ++thread) {
    workers[thread].join();
    addresses.insert(addresses.end(), found[thread].begin(), found[thread].end());
  }
  addresses.resize(count);
  return addresses;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool colliding = argc > 2 && std::string_view(argv[argc - 1]) == "--colliding";
  const int numbers = argc - (colliding ? 1 : 0);
  const unsigned long count = numbers == 2 || numbers == 3 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const unsigned long answerSize = numbers == 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  if (count == 0 || count > mostDevices || answerSize > ds::maxAnswerSize) {
    std::fputs(
        "usage: bench-crowd COUNT [SIZE] [--colliding] (1 to 65535 devices, at most 1024 bytes)\n",
        stderr);
    return 2;
  }
  const std::vector<in6_addr> addresses =
      colliding ? collidingAddresses(count) : countedAddresses(count);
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
      info.ipi6_addr = addresses[device - 1];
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
