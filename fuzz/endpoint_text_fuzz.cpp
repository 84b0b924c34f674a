// Endpoint text from arbitrary socket address bytes of any length: never empty, always plain
// printable ASCII, and for a whole IPv4 or IPv6 address exactly the address and port it was given.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "text/endpoint_text.hpp"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "endpoint text: %s\n", what);
    std::abort();
  }
}

// Zone names as the caller passes them: some scopes have none, some a name as long as the host
// allows.
std::string_view fakeZone(std::uint32_t scope) {
  switch (scope % 3) {
    case 1:
      return "veth0";
    case 2:
      return "abcdefghijklmno";
    default:
      return "";
  }
}

std::string expectedZone(std::uint32_t scope) {
  const std::string_view zone = fakeZone(scope);
  return zone.empty() ? std::to_string(scope) : std::string(zone);
}

// Splits "host:port" at its last colon and checks the port.
std::string_view hostBeforePort(std::string_view text, in_port_t networkOrderPort) {
  const std::size_t colon = text.rfind(':');
  check(colon != std::string_view::npos, "no port");
  const std::string_view digits = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.begin(), digits.end(), port);
  check(error == std::errc{} && end == digits.end() && !digits.empty(), "port is not a number");
  check(digits.size() == 1 || digits[0] != '0', "port has a leading zero");
  check(port == ntohs(networkOrderPort), "wrong port");
  return text.substr(0, colon);
}

void checkDotted(std::string_view host, const void* expected) {
  in_addr parsed{};
  check(inet_pton(AF_INET, std::string(host).c_str(), &parsed) == 1, "not a dotted address");
  check(std::memcmp(&parsed, expected, sizeof parsed) == 0, "wrong IPv4 address");
}

void checkIpv4(std::string_view text, const sockaddr_in& v4) {
  checkDotted(hostBeforePort(text, v4.sin_port), &v4.sin_addr);
}

void checkIpv6(std::string_view text, const sockaddr_in6& v6) {
  std::string_view host = hostBeforePort(text, v6.sin6_port);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    checkDotted(host, &v6.sin6_addr.s6_addr[12]);
    return;
  }
  check(host.size() > 2 && host.front() == '[' && host.back() == ']', "not in brackets");
  host = host.substr(1, host.size() - 2);
  const std::size_t percent = host.find('%');
  if (v6.sin6_scope_id == 0) {
    check(percent == std::string_view::npos, "zone without a scope");
  } else {
    check(percent != std::string_view::npos, "scope without a zone");
    check(host.substr(percent + 1) == expectedZone(v6.sin6_scope_id), "wrong zone");
    host = host.substr(0, percent);
  }
  const std::string address(host);
  in6_addr parsed{};
  check(inet_pton(AF_INET6, address.c_str(), &parsed) == 1, "not an IPv6 address");
  check(std::memcmp(&parsed, &v6.sin6_addr, sizeof parsed) == 0, "wrong IPv6 address");
  // The C library writes RFC 5952 form too, except that it shows embedded IPv4 addresses dotted.
  char canonical[INET6_ADDRSTRLEN] = {};
  check(inet_ntop(AF_INET6, &v6.sin6_addr, canonical, sizeof canonical) != nullptr, "inet_ntop");
  check(std::strchr(canonical, '.') != nullptr || address == canonical, "not in RFC 5952 form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A buffer of exactly `size` bytes, so that reading past the given length is caught.
  const auto bytes = std::make_unique<char[]>(size);
  if (size > 0) {
    std::memcpy(bytes.get(), data, size);
  }
  const auto* address = reinterpret_cast<const sockaddr*>(bytes.get());
  const auto length = static_cast<socklen_t>(size);
  std::uint32_t scope = 0;
  if (size >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, bytes.get(), sizeof v6);
    scope = v6.sin6_scope_id;
  }
  const std::string text = ds::endpointText(address, length, fakeZone(scope));

  check(!text.empty(), "empty");
  for (const char c : text) {
    check(c > ' ' && c < 0x7F, "not printable ASCII");
  }
  if (size >= sizeof(sockaddr_in) && address->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, bytes.get(), sizeof v4);
    checkIpv4(text, v4);
  } else if (size >= sizeof(sockaddr_in6) && address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, bytes.get(), sizeof v6);
    checkIpv6(text, v6);
  } else {
    check(text == "?", "an address that is not whole IPv4 or IPv6 is not \"?\"");
  }
  return 0;
}
