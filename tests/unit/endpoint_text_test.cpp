/*
 * Checks how a socket address is written as text, with brackets, zone and port or as the bare
 * address. `textOfV4` and `textOfV6` fill the raw structures through `inet_pton`, so most cases
 * depend on the formatter alone; the bare form starts from `Address::parse` instead. The last test
 * hands over lengths and families that the formatter has to refuse.
 */
#include "text/endpoint_text.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>

namespace ds {
namespace {

// Interface 3 is known as veth-tool; other scopes have no name.
std::string_view zoneOf(unsigned scope) { return scope == 3 ? "veth-tool" : ""; }

// Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function that
// returns void.
std::string textOfV4(const char* address, std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET, address, &v4.sin_addr), 1) << address;
  return endpointText(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
}

// The zone name comes from `zoneOf`. Scope 3 gives %veth-tool, scope 42 has no name and falls back
// to its number as %42, and scope 0 writes no zone.
std::string textOfV6(const char* address, std::uint16_t port, std::uint32_t scope = 0) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_scope_id = scope;
  EXPECT_EQ(inet_pton(AF_INET6, address, &v6.sin6_addr), 1) << address;
  return endpointText(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, zoneOf(scope));
}

TEST(EndpointText, Ipv4IsDottedWithPort) {
  EXPECT_EQ(textOfV4("192.168.1.20", 9981), "192.168.1.20:9981");
  EXPECT_EQ(textOfV4("0.0.0.0", 0), "0.0.0.0:0");
  EXPECT_EQ(textOfV4("255.255.255.255", 65535), "255.255.255.255:65535");
}

TEST(EndpointText, Ipv6FollowsRfc5952) {
  struct Case {
    const char* address;
    std::uint16_t port;
    std::uint32_t scope;
    const char* expected;
  };
  const Case cases[] = {
      {"::", 9982, 0, "[::]:9982"},
      {"::1", 1, 0, "[::1]:1"},
      {"1::", 9981, 0, "[1::]:9981"},
      {"2001:DB8:0:0:0:0:0:1", 9981, 0, "[2001:db8::1]:9981"},
      {"2001:0db8:00a0:0000:0000:0000:0bcd:0001", 9981, 0, "[2001:db8:a0::bcd:1]:9981"},
      // A single zero group is not shortened.
      {"2001:db8:0:1:1:1:1:1", 9981, 0, "[2001:db8:0:1:1:1:1:1]:9981"},
      // The longest run wins; the first where runs tie.
      {"2001:0:0:1:0:0:0:1", 9981, 0, "[2001:0:0:1::1]:9981"},
      {"2001:db8:0:0:1:0:0:1", 9981, 0, "[2001:db8::1:0:0:1]:9981"},
      // Not mapped, so not dotted: IPv4-compatible and translated forms stay hexadecimal.
      {"::c000:201", 9981, 0, "[::c000:201]:9981"},
      {"::ffff:0:c000:201", 9981, 0, "[::ffff:0:c000:201]:9981"},
      {"fe80::1", 9981, 3, "[fe80::1%veth-tool]:9981"},
      {"fe80::abcd:ef01:2345:6789", 9981, 42, "[fe80::abcd:ef01:2345:6789%42]:9981"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textOfV6(c.address, c.port, c.scope), c.expected) << c.address;
  }
}

// The family is still AF_INET6 here, yet the text has neither brackets nor the ::ffff: prefix.
TEST(EndpointText, Ipv4MappedIsDotted) {
  EXPECT_EQ(textOfV6("::ffff:198.51.100.7", 40000), "198.51.100.7:40000");
}

TEST(EndpointText, AddressAloneHasNoBracketsZoneOrPort) {
  // The scope goes into the parsed address, so the case with scope 3 shows that the zone is left
  // out even where there is one.
  const auto text = [](const char* address, unsigned scope = 0) {
    const auto parsed = Address::parse(address, 9981, scope);
    EXPECT_TRUE(parsed) << address;
    std::string out;
    appendAddressText(out, parsed->get(), parsed->size);
    return out;
  };
  EXPECT_EQ(text("198.51.100.7"), "198.51.100.7");
  EXPECT_EQ(text("::ffff:198.51.100.7"), "198.51.100.7");
  EXPECT_EQ(text("fe80::1", 3), "fe80::1");
  EXPECT_EQ(text("2001:DB8::1"), "2001:db8::1");
}

TEST(EndpointText, UnknownOrShortAddressIsAQuestionMark) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  const auto* address = reinterpret_cast<const sockaddr*>(&v6);
  // The family is right but the length is one byte short of the structure, so the length alone has
  // to cause the refusal.
  EXPECT_EQ(endpointText(address, sizeof(sockaddr_in6) - 1), "?");
  // `address` points at the same structure, so the next check sees the new family with a full
  // length.
  v6.sin6_family = AF_UNIX;
  EXPECT_EQ(endpointText(address, sizeof v6), "?");
  EXPECT_EQ(endpointText(nullptr, 0), "?");
  // Too short even for the family: nothing past `size` may be read, as the sanitizer build checks.
  for (const socklen_t size : {0U, 1U}) {
    // A heap block of exactly `size` bytes puts the first byte beyond it outside the allocation,
    // where the address sanitizer reports a read. A local variable of the full structure size
    // would hide it.
    const auto bytes = std::make_unique<char[]>(size);
    EXPECT_EQ(endpointText(reinterpret_cast<const sockaddr*>(bytes.get()), size), "?") << size;
  }
}

}  // namespace
}  // namespace ds
