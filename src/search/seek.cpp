#include "search/seek.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "base/console.hpp"
#include "base/deadline.hpp"
#include "net/protocol.hpp"
#include "net/udp.hpp"
#include "search/pacer.hpp"
#include "search/target_prober.hpp"
#include "text/progress_text.hpp"

namespace ds {
namespace {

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
      : inbox_(inbox), conn_(conn), sourcePort_(sourcePort), dstAddr_(dstAddr) {}

  std::uint32_t pass(const ProbeRoute& route) {
    std::uint32_t sent = 0;
    if (route.allInterfaces) {
      auto interfaces = broadcastInterfaces(conn_);
      if (!interfaces.ok()) {
        note("*", interfaces.error());
        return 0;
      }
      if (interfaces.value().empty()) {
        note("*", SysError{"no broadcast interface", ENETUNREACH});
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
        note(name, interface.error(), std::nullopt, name);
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
      note(name, sent.error(), local, name);
      return false;
    }
    failing_.erase(name);
    return true;
  }

  // `interface` is the one named in the failure, `local` where the probe left from, if known.
  void note(const std::string& name, SysError error, const std::optional<Address>& local = {},
            const std::string& interface = {}) {
    auto [known, added] = failing_.try_emplace(name, error.code);
    if (!added && known->second == error.code) {
      return;
    }
    known->second = error.code;
    inbox_.report(Failure::send(local, dstAddr_, error, interface));
  }

  Inbox& inbox_;
  const Fd& conn_;
  std::uint16_t sourcePort_;
  Address dstAddr_;
  // The errno each failing interface failed with last.
  std::map<std::string, int> failing_;
};

// Hands the probes sent to the inbox: the beginning of each pass before its first probe, so that
// no answer to it comes before, and what was sent a few times a second, so that the counts stay
// current without waking the writer for every probe. A pass that sent nothing says so.
class ProbeTally {
 public:
  explicit ProbeTally(Inbox& inbox) : inbox_(inbox) {}

  void beginPass() {
    flush();
    sentInPass_ = false;
    inbox_.putNow([&](Batch& batch) { batch.addPass(WallClock::now()); });
  }
  void add(std::uint32_t sent) {
    unposted_ += sent;
    sentInPass_ = sentInPass_ || sent > 0;
    if (unposted_ > 0 && SteadyClock::now() - postedAt_ >= postEvery) {
      flush();
    }
  }
  void endPass() {
    if (!sentInPass_) {
      inbox_.putNow([&](Batch& batch) { batch.addProbes(WallClock::now(), 0); });
    }
    flush();
  }
  void skip(std::uint32_t skipped) { unpostedSkips_ += skipped; }
  void flush() {
    if (unposted_ > 0 || unpostedSkips_ > 0) {
      inbox_.putNow(
          [&](Batch& batch) { batch.addProbes(WallClock::now(), unposted_, unpostedSkips_); });
    }
    unposted_ = 0;
    unpostedSkips_ = 0;
    postedAt_ = SteadyClock::now();
  }

 private:
  static constexpr std::chrono::milliseconds postEvery{200};
  Inbox& inbox_;
  std::uint32_t unposted_ = 0;
  std::uint32_t unpostedSkips_ = 0;
  bool sentInPass_ = false;
  SteadyClock::time_point postedAt_;
};

// Tells how far a long pass is, on standard error: as it begins, then every `every`, so that
// whoever waits on a large network at a low rate learns how long it takes and which option sets the
// pace.
class PassProgress {
 public:
  // Only a pass of at least this long at the rate is told of.
  static constexpr std::chrono::seconds longPass{10};
  static constexpr std::chrono::seconds every{10};

  PassProgress(bool shown, std::uint64_t total, unsigned rate)
      : console_(STDERR_FILENO),
        shown_(shown && total / std::max(rate, 1U) >= static_cast<std::uint64_t>(longPass.count())),
        total_(total),
        rate_(rate) {}

  void begin() { next_ = SteadyClock::now(); }
  void at(std::uint64_t probed) {
    if (!shown_ || SteadyClock::now() < next_) {
      return;
    }
    console_.write(progressText(probed, total_, rate_));
    next_ = SteadyClock::now() + every;
  }

 private:
  Console console_;
  bool shown_;
  std::uint64_t total_;
  unsigned rate_;
  SteadyClock::time_point next_;
};

enum class Woken { due, room, ended };

// Waits until `until`, or until the socket of `roomFor` (a family; 0 for none) has room to send,
// taking the errors that come back for probes meanwhile; ended where the task is to end first, as
// `stop` is readable or `deadline` has come.
Woken waitUntil(SteadyClock::time_point until, const Fd& stop, TargetProber* prober,
                Deadline deadline, int roomFor = 0) {
  const auto descriptor = [&](int family) {
    const Fd* socket = prober != nullptr ? prober->socket(family) : nullptr;
    return socket != nullptr ? socket->get() : -1;
  };
  const auto events = [&](int family) {
    return static_cast<short>(roomFor == family ? POLLOUT : 0);
  };
  // Errors are always reported, whatever the events asked for.
  std::array<pollfd, 3> ready{{{stop.get(), POLLIN, 0},
                               {descriptor(AF_INET), events(AF_INET), 0},
                               {descriptor(AF_INET6), events(AF_INET6), 0}}};
  for (;;) {
    const auto now = SteadyClock::now();
    if (deadline && now >= *deadline) {
      return Woken::ended;
    }
    if (now >= until) {
      return Woken::due;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(*earlier(until, deadline) - now);
    const timespec timeout{.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000),
                           .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
    const int count = ::ppoll(ready.data(), ready.size(), &timeout, nullptr);
    if (count < 0 && errno != EINTR) {
      return Woken::ended;
    }
    if (count <= 0) {
      continue;
    }
    if (ready[0].revents != 0) {
      return Woken::ended;
    }
    if (((ready[1].revents | ready[2].revents) & POLLERR) != 0 && prober != nullptr) {
      prober->takeErrors();
    }
    if (((ready[1].revents | ready[2].revents) & POLLOUT) != 0) {
      return Woken::room;
    }
  }
}

// Sends the probe to every target once, paced at the route's rate, in bursts where the rate is
// high. A probe that finds no room in the send buffer waits for it, up to `roomWithin`, before it
// is counted as skipped and its pass goes on. False where the task is to end first.
class TargetSweep {
 public:
  // A probe waits this long for room at most: longer than the 3 s an unanswered address lookup
  // holds the probes sent to it.
  static constexpr std::chrono::seconds roomWithin{5};
  // While the host is short of buffers, no event says when it has some again: it is asked again
  // this often.
  static constexpr std::chrono::milliseconds retryEvery{10};

  TargetSweep(TargetProber& prober, Pacer& pacer, ProbeTally& tally, PassProgress& progress,
              const Fd& stop, Deadline deadline)
      : prober_(prober),
        pacer_(pacer),
        tally_(tally),
        progress_(progress),
        stop_(stop),
        deadline_(deadline) {}

  bool pass(const TargetSet& targets) {
    probed_ = 0;
    progress_.begin();
    return std::ranges::all_of(targets.ranges(), [&](const TargetRange& range) {
      return prober_.socket(range.family) == nullptr || sweep(range);
    });
  }

 private:
  bool sweep(const TargetRange& range) {
    std::uint64_t skipped = 0;
    int lastBlock = 0;
    // Since when the probe at `offset` has waited for room, where it has.
    bool waiting = false;
    SteadyClock::time_point waitingSince;
    bool roomSaid = false;
    std::vector<Address> remotes(pacer_.mostAtOnce());
    std::uint64_t offset = 0;
    const auto end = [&] {
      if (skipped > 0) {
        prober_.skipped(range.at(0, probePort), skipped, lastBlock);
        tally_.skip(static_cast<std::uint32_t>(skipped));
      }
    };
    while (offset < range.size()) {
      progress_.at(probed_ + offset);
      if (waitUntil(pacer_.due(), stop_, &prober_, deadline_) == Woken::ended) {
        end();
        return false;
      }
      const auto now = SteadyClock::now();
      const auto count = static_cast<std::size_t>(
          std::min<std::uint64_t>(pacer_.dueAt(now), range.size() - offset));
      for (std::size_t i = 0; i < count; ++i) {
        remotes[i] = range.at(offset + i, probePort);
      }
      const auto outcome = prober_.probe(std::span(remotes.data(), count));
      const auto done = outcome.sent + outcome.failed;
      offset += done;
      tally_.add(static_cast<std::uint32_t>(outcome.sent));
      if (done > 0) {
        pacer_.sent(now, static_cast<std::uint32_t>(done));
        waiting = false;
      }
      if (outcome.blocked == 0) {
        continue;
      }
      lastBlock = outcome.blocked;
      if (!waiting) {
        waiting = true;
        waitingSince = now;
      } else if (now - waitingSince >= roomWithin) {
        ++skipped;
        ++offset;
        waiting = false;
        continue;
      }
      // A full send buffer says when it has room again; a host short of buffers or neighbour
      // entries does not, and would say "room" at once each time.
      const int roomFor = outcome.blocked != EAGAIN || roomSaid ? 0 : range.family;
      const Woken woken = waitUntil(now + retryEvery, stop_, &prober_, deadline_, roomFor);
      if (woken == Woken::ended) {
        end();
        return false;
      }
      roomSaid = woken == Woken::room;
    }
    end();
    probed_ += range.size();
    return true;
  }

  TargetProber& prober_;
  Pacer& pacer_;
  ProbeTally& tally_;
  PassProgress& progress_;
  // The addresses of the ranges done in this pass.
  std::uint64_t probed_ = 0;
  const Fd& stop_;
  Deadline deadline_;
};

// The limited broadcast of each pass: out of named or all interfaces, or by the host's choice of
// one on a socket of its own.
class Broadcaster {
 public:
  // Where targets are probed too, their IPv4 socket sends it.
  static std::optional<Broadcaster> open(Inbox& inbox, const ProbeRoute& route,
                                         const TargetProber* prober) {
    const Address remote = Address::ipv4(broadcastAddress, probePort);
    const bool byInterface = route.allInterfaces || !route.interfaces.empty();
    Broadcaster broadcaster;
    const Fd* socket = nullptr;
    if (prober != nullptr) {
      socket = byInterface ? prober->socket(AF_INET) : nullptr;
      if (socket == nullptr) {
        return broadcaster;
      }
    } else {
      auto own = byInterface ? openInterfaceBroadcaster() : openBroadcaster(remote);
      if (!own.ok()) {
        inbox.report(Failure::dial(remote, own.error()));
        return std::nullopt;
      }
      broadcaster.own_ = std::make_unique<Fd>(std::move(own.value()));
      socket = broadcaster.own_.get();
    }
    const auto local = localAddress(*socket);
    if (byInterface) {
      broadcaster.interfaces_.emplace(inbox, *socket, local.ok() ? local.value().port() : 0,
                                      remote);
    } else {
      if (local.ok()) {
        broadcaster.local_ = local.value();
      }
      broadcaster.remote_ = remote;
    }
    return broadcaster;
  }

  // How many probes left.
  std::uint32_t pass(Inbox& inbox, const ProbeRoute& route) {
    if (interfaces_) {
      return interfaces_->pass(route);
    }
    if (!own_) {
      return 0;
    }
    if (const auto sent = sendOnce([&] { return sendDatagram(*own_, probeMessage); }); !sent.ok()) {
      inbox.report(Failure::send(local_, remote_, sent.error()));
      return 0;
    }
    return 1;
  }

 private:
  std::unique_ptr<Fd> own_;
  std::optional<InterfaceProber> interfaces_;
  // Where its own socket sends from, if known, and to.
  std::optional<Address> local_;
  Address remote_;
};

}  // namespace

// Each pass sends the limited broadcast, where it is asked for, then the probe to every target in
// turn; a pass starts every `interval`, or when the last one ends.
void seek(Inbox& inbox, const ProbeRoute& route, const Fd& stop, Deadline deadline,
          std::chrono::milliseconds interval) {
  const bool byInterface = route.allInterfaces || !route.interfaces.empty();
  std::optional<TargetProber> prober;
  if (!route.targets.empty()) {
    prober.emplace(inbox, route.targets, byInterface);
    if (!prober->ready()) {
      return;
    }
  }
  TargetProber* const targets = prober ? &*prober : nullptr;
  auto broadcaster = Broadcaster::open(inbox, route, targets);
  if (!broadcaster) {
    return;
  }
  Pacer pacer(route.rate);
  ProbeTally tally(inbox);
  PassProgress progress(route.progress, route.targets.size(), route.rate);
  std::optional<TargetSweep> sweep;
  if (prober) {
    sweep.emplace(*prober, pacer, tally, progress, stop, deadline);
  }
  // However short the run, no probe leaves after its deadline.
  while (!deadline || SteadyClock::now() < *deadline) {
    const auto passStart = SteadyClock::now();
    tally.beginPass();
    if (prober) {
      // An error left from a target must not be taken for one of the broadcast.
      prober->takeErrors();
    }
    tally.add(broadcaster->pass(inbox, route));
    if (sweep && !sweep->pass(route.targets)) {
      tally.flush();
      return;
    }
    tally.endPass();
    if (waitUntil(passStart + interval, stop, targets, deadline) == Woken::ended) {
      return;
    }
  }
}

}  // namespace ds
