// The host's network interfaces: names, indexes and the ones a broadcast can leave by.
#pragma once

#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace ds {

struct InterfaceName {
  std::array<char, IF_NAMESIZE> bytes{};
  [[nodiscard]] std::string_view view() const {
    return {bytes.data(), strnlen(bytes.data(), bytes.size())};
  }
};

// The name of interface `index`, asked on `socket` (any open socket serves) so that no descriptor
// has to be free; empty where there is none.
InterfaceName interfaceName(const Fd& socket, unsigned index);

// An interface that a limited broadcast can leave by, with the IPv4 address it sends from.
struct BroadcastInterface {
  unsigned index = 0;
  InterfaceName name;
  in_addr address{};
};

// Interface `name`, asked on `socket`: its index and IPv4 address; a failure where it is the
// loopback or can't broadcast.
Result<BroadcastInterface> broadcastInterface(const Fd& socket, std::string_view name);

// Every interface that is up, is not loopback, can broadcast and has an IPv4 address, as the host
// lists them now; indexes are asked on `socket`.
Result<std::vector<BroadcastInterface>> broadcastInterfaces(const Fd& socket);

// The first of `names` that names no interface here; empty where all do.
std::string unknownInterface(const std::vector<std::string>& names);

// Interface names, kept from batch to batch: a name is asked of the host on a miss, and all are
// forgotten when the host says that a link changed (renamed, added or removed), so a renamed
// interface shows its new name from the next batch on. Only a batch that needs a name looks.
class InterfaceNames {
 public:
  // Opens the link notifications; where none can be had, names are asked again every batch.
  explicit InterfaceNames(const Fd& socket);
  // The next batch begins: names handed out before may change.
  void nextBatch() { checked_ = false; }
  std::string_view of(unsigned index);

 private:
  struct Known {
    unsigned index;
    InterfaceName name;
  };
  const Fd& socket_;
  Fd links_;
  bool checked_ = false;
  // A deque, so that names handed out stay where they are while more are added.
  std::deque<Known> known_;
};

}  // namespace ds
