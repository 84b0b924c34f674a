// Probes to chosen addresses: one socket per family for the whole run, and each failure reported
// once per error and target network, however many of its addresses fail alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "base/fd.hpp"
#include "net/address.hpp"
#include "search/inbox.hpp"
#include "search/targets.hpp"

namespace ds {

class TargetProber {
 public:
  // Opens a socket for each family among `targets`, and an IPv4 one for `broadcasts` out of
  // chosen interfaces; one that can't be opened is reported and its addresses are left out.
  TargetProber(Inbox& inbox, const TargetSet& targets, bool broadcasts);

  // The socket for `family`, or none where it isn't open.
  [[nodiscard]] const Fd* socket(int family) const;
  [[nodiscard]] bool ready() const {
    return socket(AF_INET) != nullptr || socket(AF_INET6) != nullptr;
  }

  // What became of probes to addresses of one family, in order: the first `sent` left, the next
  // `failed` failed for good (reported), and where `blocked` is an errno (the send buffer is full
  // of probes still waiting for their address lookups, or the host is short of buffers), the rest
  // found no room and are to be sent later.
  struct Outcome {
    std::size_t sent = 0;
    std::size_t failed = 0;
    int blocked = 0;
  };

  // Sends the probe to each of `remotes`, all of one family, on its socket, in as few calls as the
  // host allows, until one finds no room.
  Outcome probe(std::span<const Address> remotes);

  // Reports that `count` probes to the network of `remote` could not be sent for lack of room,
  // the last for `code`.
  void skipped(const Address& remote, std::uint64_t count, int code);

  // Takes the errors that have come back for probes sent earlier; how many there were.
  int takeErrors();

 private:
  struct Family {
    std::optional<Fd> socket;
    std::optional<Address> local;  // where it sends from, if known
  };
  Family& of(int family) { return family == AF_INET ? v4_ : v6_; }
  [[nodiscard]] const Family& of(int family) const { return family == AF_INET ? v4_ : v6_; }
  void open(int family);
  void note(const Address& remote, SysError error);

  Inbox& inbox_;
  const TargetSet& targets_;
  Family v4_;
  Family v6_;
  // Each error and network reported so far.
  std::set<std::pair<int, std::string>> reported_;
};

}  // namespace ds
