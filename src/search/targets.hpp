// Targets: the addresses, networks and host names probed one by one, beyond the reach of a
// broadcast. Parsing and expansion are pure; resolving names and zones is left to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.hpp"

namespace ds {

// The most addresses one run probes: a pass over them takes hours at any sane rate.
inline constexpr std::uint64_t mostTargetAddresses = 1'048'576;
// The widest IPv6 network taken, 65,536 addresses.
inline constexpr unsigned widestIpv6Prefix = 112;

// One target as written, before its name or zone is resolved.
struct Target {
  enum class Kind { address, network, name };
  Kind kind = Kind::address;
  int family = 0;  // AF_INET or AF_INET6; 0 for a name
  // The address in network byte order; an IPv4 one in the first four bytes.
  std::array<std::uint8_t, 16> bytes{};
  unsigned prefix = 0;  // of a network
  std::string zone;     // of a link-local IPv6 address: an interface name or number
  std::string name;     // a host name
};

struct ParsedTarget {
  Target target;
  // Why the text is no target, e.g. "prefix length above 32"; empty where it is one.
  std::string error;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// An IPv4 or IPv6 address, an IPv4 network (a.b.c.d/len), an IPv6 network no wider than /112, a
// link-local IPv6 address with its %zone, or a host name.
ParsedTarget parseTarget(std::string_view text);

// Addresses from `first` up to `end` (not included), all of one family (and zone); an IPv6 range
// varies only in the last 32 bits, which `high` leaves out.
// A run may hold a million of them: the members are in the order that leaves no padding.
struct TargetRange {
  int family = 0;
  unsigned scope = 0;
  std::array<std::uint8_t, 12> high{};
  // The network a failed probe is reported for: the network as given, or for a single address
  // the /24 or /64 around it.
  unsigned reportPrefix = 0;
  std::uint64_t first = 0;
  std::uint64_t end = 0;

  [[nodiscard]] std::uint64_t size() const { return end - first; }
  // Its address `offset` places after `first`, with `port`.
  [[nodiscard]] Address at(std::uint64_t offset, std::uint16_t port) const;
};
static_assert(sizeof(TargetRange) == 40);

// Every address to probe, each once, in order of family and address; and the names listed that
// gave none.
class TargetSet {
 public:
  // Adds an address or network target (not a name); `scope` is the index of its zone, if any.
  void add(const Target& target, unsigned scope = 0);
  // Adds one address a name resolved to.
  void add(const Address& address);
  // Merges what overlaps or adjoins, so that no address is probed twice in a pass; once all are
  // added. Repeats are also merged away while targets are added, so that a list that names the
  // same addresses again and again takes the memory of one that names them once.
  void merge();

  [[nodiscard]] const std::vector<TargetRange>& ranges() const { return ranges_; }
  // Addresses in all, counted once each after merge().
  [[nodiscard]] std::uint64_t size() const;
  // Distinct addresses among those added so far, at least: exact after merge(). For a list too
  // long to probe, known before it has all been read.
  [[nodiscard]] std::uint64_t countedAtLeast() const { return counted_; }
  [[nodiscard]] bool empty() const { return ranges_.empty(); }
  [[nodiscard]] bool has(int family) const;
  // The network, as "203.0.113.0/24", that a failure of a probe to `address` is reported for.
  [[nodiscard]] std::string networkOf(const Address& address) const;

  // A name that resolved to nothing, for the summary.
  void addUnresolved(std::string name) { unresolved_.push_back(std::move(name)); }
  [[nodiscard]] const std::vector<std::string>& unresolved() const { return unresolved_; }

 private:
  void push(const TargetRange& range);

  std::vector<TargetRange> ranges_;
  std::uint64_t counted_ = 0;
  std::vector<std::string> unresolved_;
};

}  // namespace ds
