/*
 * Turns the UDP datagrams that reach the probe port inside a lab host into Probe records. The
 * constructor opens the socket in that host's namespace and asks the kernel to attach each
 * datagram's destination and arrival time; next() then takes one datagram per call and reads both
 * from its control messages. Datagrams wait in the socket until they are read, so a test can count
 * them after the run that sent them.
 */
#include "probe_watcher.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>

#include "lab_network.hpp"
#include "net/protocol.hpp"

namespace ds::e2e {
namespace {

std::string endpointAddress(in_addr address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  return inet_ntop(AF_INET, &address, text.data(), text.size());
}

// When a datagram arrived, from its kernel time stamp: the stamp is on the wall clock, the probes'
// times on the steady one, and a probe read late keeps the time it came.
std::chrono::steady_clock::time_point arrival(const cmsghdr* stamp) {
  timespec wall{};
  std::memcpy(&wall, CMSG_DATA(stamp), sizeof wall);
  const auto arrived = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(wall.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec)));
  // Takes the datagram's age on the wall clock off the steady clock's present time: one read 300
  // ms after it came gets the steady time of 300 ms ago.
  return std::chrono::steady_clock::now() - (std::chrono::system_clock::now() - arrived);
}

}  // namespace

ProbeWatcher::ProbeWatcher(const std::string& host) : socket_(socketIn(host, AF_INET)) {
  // SO_REUSEADDR has to be set before the bind, which could otherwise fail beside another socket
  // on the same port.
  const int on = 1;
  ::setsockopt(socket_.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  bound_ = bindTo(socket_, Address::ipv4Any(probePort));
}

std::optional<Probe> ProbeWatcher::next(std::chrono::seconds timeout) {
  // A zero timeout would wait without end, as SO_RCVTIMEO takes zero to mean no limit.
  timeval limit{.tv_sec = timeout.count(), .tv_usec = 0};
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::array<char, 2048> data{};
  std::array<char, 256> control{};
  sockaddr_in source{};
  iovec vector{.iov_base = data.data(), .iov_len = data.size()};
  msghdr header{};
  header.msg_name = &source;
  header.msg_namelen = sizeof source;
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  header.msg_control = control.data();
  header.msg_controllen = control.size();
  const ssize_t n = ::recvmsg(socket_.get(), &header, 0);
  if (n < 0) {
    return std::nullopt;
  }
  // The time of reading stands in `at` until a kernel stamp, if one came along, replaces it below.
  Probe probe{.payload = std::string(data.data(), static_cast<std::size_t>(n)),
              .truncated = (header.msg_flags & MSG_TRUNC) != 0,
              .destination = {},
              .sourcePort = ntohs(source.sin_port),
              .sourceAddress = endpointAddress(source.sin_addr),
              .at = std::chrono::steady_clock::now()};
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      probe.destination = endpointAddress(info.ipi_addr);
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      probe.at = arrival(c);
    }
  }
  return probe;
}

}  // namespace ds::e2e
