// The end-to-end tests' network: hosts made by lab/lab in private network namespaces, and sockets
// opened inside them. Nothing here ever touches the machine's own network.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "net/address.hpp"

namespace ds::e2e {

// Why a lab can't be made here, or empty where it can.
std::string labUnavailableReason();

// Hosts `name`-tool and `name`-lan joined by a veth pair (ds0 198.51.100.1, 2001:db8::1, fe80::1
// with a default route; ds1 198.51.100.2, 2001:db8::2, fe80::2, and the hardware address
// `deviceMac` where one is given), or with `isolated` only `name`-tool, with loopback and no
// route. Every address is usable once it is made, and each host's neighbour entries for the other
// are pinned, so no send needs a new entry of the tables all namespaces share. Removed again when
// the object goes.
class LabNetwork {
 public:
  explicit LabNetwork(bool isolated = false, const std::string& deviceMac = {});
  LabNetwork(const LabNetwork&) = delete;
  LabNetwork& operator=(const LabNetwork&) = delete;
  ~LabNetwork();

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::string toolHost() const { return name_ + "-tool"; }
  [[nodiscard]] std::string deviceHost() const { return name_ + "-lan"; }

  // Runs `ip` with `arguments` in `host`; true where it succeeds.
  [[nodiscard]] static bool ip(const std::string& host, const std::vector<std::string>& arguments);

 private:
  std::string name_;
  bool ready_ = false;
};

// A socket of `type` and `protocol` opened inside network namespace `host`.
Fd socketIn(const std::string& host, int family, int type = SOCK_DGRAM, int protocol = 0);

// The index of interface `name` inside `host`; 0 where there is none.
unsigned interfaceIndexIn(const std::string& host, const std::string& name);

bool bindTo(const Fd& socket, const Address& local);
bool sendTo(const Fd& socket, std::string_view bytes, const Address& remote);

}  // namespace ds::e2e
