// The makers of network hardware, by the prefix of the hardware addresses the IEEE assigned them:
// the registry files of Debian's ieee-data package (MA-L, MA-M, MA-S and the older IAB blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ds {

inline constexpr std::string_view ieeeDataDirectory = "/usr/share/ieee-data";

class Vendors {
 public:
  // The registry files in `directory`; a file that is missing or can't be read is left out, so
  // that without the package the registry is empty.
  static Vendors load(std::string_view directory = ieeeDataDirectory);

  // Adds the assignments of one registry file's CSV text (Registry,Assignment,Organization
  // Name,...). A record whose assignment is not 6, 7 or 9 hexadecimal digits, or that has no name,
  // is skipped.
  void add(std::string_view csv);

  // The maker of hardware address `mac`, by the longest prefix assigned; empty where none is.
  [[nodiscard]] std::string_view maker(std::span<const std::uint8_t> mac) const;

  [[nodiscard]] bool empty() const;
  // Bytes held, for measuring.
  [[nodiscard]] std::size_t bytes() const;

 private:
  // One table per prefix length: prefixes in order, with the place of the maker's name in names_.
  struct Table {
    explicit Table(unsigned prefixBits) : bits(prefixBits) {}
    unsigned bits;
    std::vector<std::uint64_t> prefixes;
    std::vector<std::uint32_t> names;
  };

  void assign(std::string_view assignment, std::string_view name);

  // 36-bit (MA-S, IAB), 28-bit (MA-M) and 24-bit (MA-L) prefixes: longest first.
  std::vector<Table> tables_{Table(36), Table(28), Table(24)};
  // Every name once, each ended by a NUL; a name's place is its offset.
  std::string names_;
  // Where each name is in names_, while files are being added.
  std::unordered_map<std::string, std::uint32_t> placeOf_;
};

}  // namespace ds
