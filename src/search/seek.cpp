#include "search/seek.hpp"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "text/endpoint_text.hpp"
#include "text/failure_text.hpp"
#include "net/protocol.hpp"
#include "net/udp.hpp"

namespace ds {
namespace {

using SteadyClock = std::chrono::steady_clock;

void report(Inbox& inbox, FailureKind kind, std::string text) {
  inbox.putNow([&](Batch& batch) {
    batch.addFailure(WallClock::now(), Failure::of(kind, std::move(text)));
  });
}

// A connected socket reports an ICMP error that came back for an earlier datagram on the next
// send, which then fails although nothing was wrong with it. Such an error is consumed by being
// reported, so one more try tells a lasting failure from one stray (or forged) ICMP message.
template <typename Send>
Result<void> sendOnce(Send send) {
  auto sent = send();
  if (!sent.ok() && sent.error().code == ECONNREFUSED) {
    sent = send();
  }
  return sent;
}

// Sends out of named or all interfaces, and reports a failing interface once, not once a pass.
class InterfaceProber {
 public:
  InterfaceProber(Inbox& inbox, const Fd& conn, std::uint16_t sourcePort, const Address& dstAddr)
      : inbox_(inbox),
        conn_(conn),
        sourcePort_(sourcePort),
        dstAddr_(dstAddr),
        remote_(endpointText(dstAddr)) {}

  std::uint32_t pass(const ProbeRoute& route) {
    std::uint32_t sent = 0;
    if (route.allInterfaces) {
      auto interfaces = broadcastInterfaces(conn_);
      if (!interfaces.ok()) {
        note("*", interfaces.error(), "?->" + remote_);
        return 0;
      }
      for (const BroadcastInterface& interface : interfaces.value()) {
        sent += probe(interface) ? 1 : 0;
      }
      return sent;
    }
    for (const std::string& name : route.interfaces) {
      auto interface = broadcastInterface(conn_, name);
      if (!interface.ok()) {
        note(name, interface.error(), "?->" + remote_ + " on " + name);
        continue;
      }
      sent += probe(interface.value()) ? 1 : 0;
    }
    return sent;
  }

 private:
  bool probe(const BroadcastInterface& interface) {
    const std::string name(interface.name.view());
    const auto sent =
        sendOnce([&] { return sendDatagramVia(conn_, probeMessage, dstAddr_, interface); });
    if (!sent.ok()) {
      const Address local = Address::ipv4(ntohl(interface.address.s_addr), sourcePort_);
      note(name, sent.error(), endpointText(local) + "->" + remote_ + " on " + name);
      return false;
    }
    failing_.erase(name);
    return true;
  }

  void note(const std::string& name, SysError error, const std::string& endpoints) {
    auto [known, added] = failing_.try_emplace(name, error.code);
    if (!added && known->second == error.code) {
      return;
    }
    known->second = error.code;
    report(inbox_, FailureKind::send, failureText("write", endpoints, error));
  }

  Inbox& inbox_;
  const Fd& conn_;
  std::uint16_t sourcePort_;
  Address dstAddr_;
  std::string remote_;
  // The errno each failing interface failed with last.
  std::map<std::string, int> failing_;
};

// Waits out the pause after a pass; false where the task is to end instead.
bool pause(const Fd& stop, std::optional<SteadyClock::time_point> deadline) {
  auto until = SteadyClock::now() + probeInterval;
  if (deadline) {
    until = std::min(until, *deadline);
  }
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    pollfd ready{.fd = stop.get(), .events = POLLIN, .revents = 0};
    const int count = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
    if (count > 0) {
      return false;
    }
    if (count == 0) {
      return !deadline || SteadyClock::now() < *deadline;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

void seek(Inbox& inbox, const ProbeRoute& route, const Fd& stop,
          std::optional<SteadyClock::time_point> deadline) {
  const Address dstAddr = Address::ipv4(broadcastAddress, probePort);
  const std::string remote = endpointText(dstAddr);
  const bool byInterface = route.allInterfaces || !route.interfaces.empty();
  auto conn = byInterface ? openInterfaceBroadcaster() : openBroadcaster(dstAddr);
  if (!conn.ok()) {
    report(inbox, FailureKind::dial, failureText("dial", remote, conn.error()));
    return;
  }
  const auto local = localAddress(conn.value());
  const std::string endpoints = (local.ok() ? endpointText(local.value()) : "?") + "->" + remote;
  InterfaceProber prober(inbox, conn.value(), local.ok() ? local.value().port() : 0, dstAddr);
  do {
    std::uint32_t sent = 0;
    if (byInterface) {
      sent = prober.pass(route);
    } else if (const auto err = sendOnce([&] { return sendDatagram(conn.value(), probeMessage); });
               !err.ok()) {
      report(inbox, FailureKind::send, failureText("write", endpoints, err.error()));
    } else {
      sent = 1;
    }
    inbox.putNow([&](Batch& batch) { batch.addProbes(WallClock::now(), sent); });
  } while (pause(stop, deadline));
}

}  // namespace ds
