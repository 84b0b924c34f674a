#include "search/seek.hpp"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "net/protocol.hpp"
#include "net/udp.hpp"
#include "search/pacer.hpp"
#include "search/target_prober.hpp"
#include "text/endpoint_text.hpp"
#include "text/failure_text.hpp"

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
      if (interfaces.value().empty()) {
        note("*", SysError{"no broadcast interface", ENETUNREACH}, "?->" + remote_);
        return 0;
      }
      failing_.erase("*");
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

// Hands the probes sent to targets to the inbox: the beginning of each pass before its first
// probe, so that no answer to it comes before, and what was sent a few times a second, so that
// the counts stay current without waking the writer for every probe.
class ProbeTally {
 public:
  explicit ProbeTally(Inbox& inbox) : inbox_(inbox) {}

  void beginPass() {
    flush();
    inbox_.putNow([&](Batch& batch) { batch.addPass(WallClock::now()); });
  }
  void add(std::uint32_t sent) {
    unposted_ += sent;
    if (unposted_ > 0 && SteadyClock::now() - postedAt_ >= postEvery) {
      flush();
    }
  }
  void flush() {
    if (unposted_ > 0) {
      inbox_.putNow([&](Batch& batch) { batch.addProbes(WallClock::now(), unposted_); });
    }
    unposted_ = 0;
    postedAt_ = SteadyClock::now();
  }

 private:
  static constexpr std::chrono::milliseconds postEvery{200};
  Inbox& inbox_;
  std::uint32_t unposted_ = 0;
  SteadyClock::time_point postedAt_;
};

// Waits until `until`, taking the errors that come back for probes meanwhile; false where the task
// is to end first, as `stop` is readable or `deadline` has come.
bool waitUntil(SteadyClock::time_point until, const Fd& stop, TargetProber& prober,
               std::optional<SteadyClock::time_point> deadline) {
  const auto descriptor = [&](int family) {
    const Fd* socket = prober.socket(family);
    return socket != nullptr ? socket->get() : -1;
  };
  // Errors are always reported: no event asked for on the probe sockets.
  std::array<pollfd, 3> ready{
      {{stop.get(), POLLIN, 0}, {descriptor(AF_INET), 0, 0}, {descriptor(AF_INET6), 0, 0}}};
  for (;;) {
    const auto now = SteadyClock::now();
    if (deadline && now >= *deadline) {
      return false;
    }
    if (now >= until) {
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        (deadline ? std::min(until, *deadline) : until) - now);
    const timespec timeout{.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000),
                           .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
    const int count = ::ppoll(ready.data(), ready.size(), &timeout, nullptr);
    if (count < 0 && errno != EINTR) {
      return false;
    }
    if (count > 0 && ready[0].revents != 0) {
      return false;
    }
    if (count > 0) {
      prober.takeErrors();
    }
  }
}

// Each pass sends the probe to every target in turn, paced at the route's rate, and out of the
// interfaces named, if any; a pass starts every probeInterval, or when the last one ends.
void seekTargets(Inbox& inbox, const ProbeRoute& route, const Fd& stop,
                 std::optional<SteadyClock::time_point> deadline) {
  const bool byInterface = route.allInterfaces || !route.interfaces.empty();
  TargetProber prober(inbox, route.targets, byInterface);
  if (!prober.ready()) {
    return;
  }
  std::optional<InterfaceProber> broadcasts;
  if (const Fd* v4 = prober.socket(AF_INET); byInterface && v4 != nullptr) {
    const auto local = localAddress(*v4);
    broadcasts.emplace(inbox, *v4, local.ok() ? local.value().port() : 0,
                       Address::ipv4(broadcastAddress, probePort));
  }
  Pacer pacer(route.rate);
  ProbeTally tally(inbox);
  for (;;) {
    const auto passStart = SteadyClock::now();
    tally.beginPass();
    if (broadcasts) {
      // An error left from a target must not be taken for one of the broadcast.
      prober.takeErrors();
      tally.add(broadcasts->pass(route));
    }
    for (const TargetRange& range : route.targets.ranges()) {
      if (prober.socket(range.family) == nullptr) {
        continue;
      }
      for (std::uint64_t offset = 0; offset < range.size(); ++offset) {
        if (!waitUntil(pacer.due(), stop, prober, deadline)) {
          tally.flush();
          return;
        }
        tally.add(prober.probe(range.at(offset, probePort)) ? 1 : 0);
        pacer.sent(SteadyClock::now());
      }
    }
    tally.flush();
    if (!waitUntil(passStart + probeInterval, stop, prober, deadline)) {
      return;
    }
  }
}

}  // namespace

void seek(Inbox& inbox, const ProbeRoute& route, const Fd& stop,
          std::optional<SteadyClock::time_point> deadline) {
  if (!route.targets.empty()) {
    seekTargets(inbox, route, stop, deadline);
    return;
  }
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
  // However short the run, no probe leaves after its deadline.
  while (!deadline || SteadyClock::now() < *deadline) {
    inbox.putNow([&](Batch& batch) { batch.addPass(WallClock::now()); });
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
    if (!pause(stop, deadline)) {
      return;
    }
  }
}

}  // namespace ds
