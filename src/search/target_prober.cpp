#include "search/target_prober.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "net/protocol.hpp"
#include "net/udp.hpp"

namespace ds {
namespace {

// Whether a send failed for want of room, and may succeed later: the send buffer is full, the host
// is short of buffers, or the neighbour table is full (Invalid argument) of lookups for earlier
// probes, which still wait in the send buffer.
bool noRoom(const Fd& socket, int code) {
  if (code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS) {
    return true;
  }
  if (code != EINVAL) {
    return false;
  }
  const auto unsent = unsentBytes(socket);
  return unsent.ok() && unsent.value() > 0;
}

}  // namespace

TargetProber::TargetProber(Inbox& inbox, const TargetSet& targets, bool broadcasts)
    : inbox_(inbox), targets_(targets) {
  if (broadcasts || targets.has(AF_INET)) {
    open(AF_INET);
  }
  if (targets.has(AF_INET6)) {
    open(AF_INET6);
  }
}

void TargetProber::open(int family) {
  auto socket = openProber(family);
  if (!socket.ok()) {
    // The first address of the family stands for all of them.
    Address remote = Address::ipv4(broadcastAddress, probePort);
    const auto& ranges = targets_.ranges();
    const auto first = std::ranges::find(ranges, family, &TargetRange::family);
    if (first != ranges.end()) {
      remote = first->at(0, probePort);
    }
    inbox_.report(Failure::dial(remote, socket.error()));
    return;
  }
  const auto local = localAddress(socket.value());
  if (local.ok()) {
    of(family).local = local.value();
  }
  of(family).socket = std::move(socket.value());
}

const Fd* TargetProber::socket(int family) const {
  const Family& chosen = of(family);
  return chosen.socket ? &*chosen.socket : nullptr;
}

TargetProber::Outcome TargetProber::probe(std::span<const Address> remotes) {
  Outcome outcome;
  const Fd* socket = remotes.empty() ? nullptr : this->socket(remotes.front().family());
  if (socket == nullptr) {
    outcome.failed = remotes.size();
    return outcome;
  }
  bool retried = false;
  while (outcome.sent + outcome.failed < remotes.size()) {
    const auto rest = remotes.subspan(outcome.sent + outcome.failed);
    auto sent = sendDatagramsTo(*socket, probeMessage, rest);
    if (sent.ok()) {
      outcome.sent += sent.value();
      retried = false;
      continue;
    }
    // A send fails with an error that came back for an earlier probe; with that one taken and
    // reported, the send is tried once more.
    if (!retried && takeErrors() > 0) {
      retried = true;
      continue;
    }
    retried = false;
    const int code = sent.error().code;
    if (noRoom(*socket, code)) {
      outcome.blocked = code;
      return outcome;
    }
    note(rest.front(), sent.error());
    ++outcome.failed;
  }
  return outcome;
}

void TargetProber::skipped(const Address& remote, std::uint64_t count, int code) {
  inbox_.report(Failure::unsentProbes(of(remote.family()).local, targets_.networkOf(remote),
                                      SysError{"sendto", code}, count));
}

int TargetProber::takeErrors() {
  int taken = 0;
  for (const int family : {AF_INET, AF_INET6}) {
    const Fd* socket = this->socket(family);
    if (socket == nullptr) {
      continue;
    }
    for (;;) {
      auto error = takeSendError(*socket);
      if (!error.ok() || !error.value()) {
        break;
      }
      ++taken;
      const SendError& came = *error.value();
      note(came.remote, SysError{"sendto", came.code});
    }
  }
  return taken;
}

void TargetProber::note(const Address& remote, SysError error) {
  if (!reported_.emplace(error.code, targets_.networkOf(remote)).second) {
    return;
  }
  Address shown = remote;
  shown.setPort(probePort);
  inbox_.report(Failure::send(of(remote.family()).local, shown, error));
}

}  // namespace ds
