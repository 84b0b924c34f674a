#include "search/target_prober.hpp"

#include <algorithm>

#include "net/protocol.hpp"
#include "net/udp.hpp"
#include "text/endpoint_text.hpp"
#include "text/failure_text.hpp"

namespace ds {
namespace {

void report(Inbox& inbox, FailureKind kind, std::string text) {
  inbox.putNow([&](Batch& batch) {
    batch.addFailure(WallClock::now(), Failure::of(kind, std::move(text)));
  });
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
    report(inbox_, FailureKind::dial, failureText("dial", endpointText(remote), socket.error()));
    return;
  }
  const auto local = localAddress(socket.value());
  of(family).local = local.ok() ? endpointText(local.value()) : "?";
  of(family).socket = std::move(socket.value());
}

const Fd* TargetProber::socket(int family) const {
  const Family& chosen = of(family);
  return chosen.socket ? &*chosen.socket : nullptr;
}

bool TargetProber::probe(const Address& remote) {
  const Fd* socket = this->socket(remote.family());
  if (socket == nullptr) {
    return false;
  }
  auto sent = sendDatagramTo(*socket, probeMessage, remote);
  // A send fails with an error that came back for an earlier probe; with that one taken and
  // reported, the send is tried once more.
  if (!sent.ok() && takeErrors() > 0) {
    sent = sendDatagramTo(*socket, probeMessage, remote);
  }
  if (!sent.ok()) {
    note(remote, sent.error());
    return false;
  }
  return true;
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
  report(inbox_, FailureKind::send,
         failureText("write", of(remote.family()).local + "->" + endpointText(shown), error));
}

}  // namespace ds
