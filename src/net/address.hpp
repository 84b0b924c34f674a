// A UDP endpoint in the form the socket calls take, and the one way to build one.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ds {

struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;

  // 255.255.255.255 is 0xFFFFFFFF: the address in host byte order.
  static Address ipv4(std::uint32_t hostOrderAddress, std::uint16_t port);
  static Address ipv4Any(std::uint16_t port);
  static Address ipv6Any(std::uint16_t port);
  // `bytes` in network byte order; `scope` is the interface index of a link-local address.
  static Address ipv6(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port,
                      unsigned scope = 0);
  // A numeric IPv4 or IPv6 address; `scope` is the interface index of a link-local one, which
  // may also be given as a "%zone" (an interface name or number) after the address. None where
  // `text` is neither, or its zone names no interface.
  static std::optional<Address> parse(std::string_view text, std::uint16_t port,
                                      unsigned scope = 0);
  // A socket address of `size` bytes as the host hands it over; cut to the room there is.
  static Address of(const void* socketAddress, socklen_t size);

  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  [[nodiscard]] sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  [[nodiscard]] int family() const { return storage.ss_family; }
  // The port in host byte order; 0 for an address of another family.
  [[nodiscard]] std::uint16_t port() const;
  void setPort(std::uint16_t port);
  // The IPv6 zone (interface index); 0 for IPv4 and global addresses.
  [[nodiscard]] unsigned scope() const;
};

}  // namespace ds
