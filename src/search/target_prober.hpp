// Probes to chosen addresses: one socket per family for the whole run, and each failure reported
// once per error and target network, however many of its addresses fail alike.
#pragma once

#include <array>
#include <optional>
#include <set>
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

  // Sends the probe to `remote` on the socket of its family; false where it failed.
  bool probe(const Address& remote);

  // Takes the errors that have come back for probes sent earlier; how many there were.
  int takeErrors();

 private:
  struct Family {
    std::optional<Fd> socket;
    std::string local;  // its endpoint text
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
