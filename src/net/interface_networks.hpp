// The networks of each interface, as the host lists them to any user, kept from batch to batch and
// read again when the host says that an address changed, or when an answer comes in on an
// interface not seen in the last reading.
#pragma once

#include <span>
#include <unordered_map>
#include <vector>

#include "base/fd.hpp"
#include "net/networks.hpp"

namespace ds {

class InterfaceNetworks {
 public:
  // Opens the address notifications; where none can be had, the list is read again every batch.
  InterfaceNetworks();
  // The next batch begins: the list is checked against the notifications once in it.
  void nextBatch() { checked_ = false; }
  // The networks of interface `index`; none where the host lists none.
  std::span<const Network> of(unsigned index);
  // How many times the list has been read, for the cost of following it.
  [[nodiscard]] unsigned long readings() const { return readings_; }

 private:
  void read();

  Fd addresses_;
  bool checked_ = false;
  bool stale_ = true;
  unsigned long readings_ = 0;
  std::unordered_map<unsigned, std::vector<Network>> networks_;
};

}  // namespace ds
