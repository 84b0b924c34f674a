#include "net/netlink_changes.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>

namespace ds {

Fd openNetlinkChanges(unsigned groups) {
  Fd changes(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (changes.get() >= 0 &&
      ::bind(changes.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return {};
  }
  return changes;
}

bool changesCame(const Fd& changes) {
  if (changes.get() < 0) {
    return true;
  }
  bool came = false;
  // Each call takes one notification whole; only that it came matters. An overrun (ENOBUFS)
  // means notifications were lost: a change too.
  for (;;) {
    const ssize_t taken = ::recv(changes.get(), nullptr, 0, MSG_DONTWAIT | MSG_TRUNC);
    if (taken >= 0 || errno == ENOBUFS) {
      came = true;
    } else if (errno != EINTR) {
      return came;
    }
  }
}

}  // namespace ds
