/*
 * Runs numeric addresses through tables of text: Address::parse takes them in, and endpoint text
 * or hostKey brings them out again for comparison. A row therefore fails if parsing or the way
 * back loses the address, port or zone.
 */
#include "net/address.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "net/neighbours.hpp"
#include "text/endpoint_text.hpp"

namespace ds {
namespace {

TEST(Address, ParsesNumericAddressesWithTheirZone) {
  const struct {
    const char* text;
    unsigned scope;
    const char* endpoint;  // empty where the text is refused
  } cases[] = {
      {"198.51.100.2", 0, "198.51.100.2:9982"},
      {"2001:db8::2", 0, "[2001:db8::2]:9982"},
      {"fe80::2", 7, "[fe80::2%7]:9982"},
      {"fe80::2%7", 0, "[fe80::2%7]:9982"},
      {"fe80::2%lo", 0, "[fe80::2%1]:9982"},
      {"fe80::2%nosuch0", 0, ""},
      {"198.51.100.2%1", 0, ""},
      {"fe80::2%", 0, ""},
      {"host.example", 0, ""},
      {"", 0, ""},
  };
  // The %lo row expects zone 1, so the machine that runs it needs a loopback interface named lo
  // with index 1.
  for (const auto& c : cases) {
    const auto address = Address::parse(c.text, 9982, c.scope);
    if (*c.endpoint == '\0') {
      EXPECT_FALSE(address) << c.text;
      continue;
    }
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(endpointText(*address), c.endpoint);
    EXPECT_EQ(address->port(), 9982);
  }
}

TEST(Address, PortCanBeChanged) {
  for (const char* text : {"198.51.100.2", "2001:db8::2"}) {
    // Port 1 goes in first, so 9982 can only come from setPort.
    auto address = *Address::parse(text, 1);
    address.setPort(9982);
    EXPECT_EQ(address.port(), 9982) << text;
  }
}

}  // namespace
// One device is one address with its zone, whatever its port: an IPv4 sender and the same address
// mapped into IPv6, as a dual-stack socket reports it, are one.
TEST(Address, TheKeyOfAHostIsItsAddressAndZone) {
  const struct {
    const char* first;
    unsigned firstScope;
    const char* second;
    unsigned secondScope;
    bool same;
  } cases[] = {
      {"198.51.100.2", 0, "::ffff:198.51.100.2", 0, true},
      {"198.51.100.2", 0, "198.51.100.3", 0, false},
      {"2001:db8::2", 0, "2001:db8::2", 0, true},
      {"fe80::2", 2, "fe80::2", 3, false},
      {"::ffff:198.51.100.2", 0, "2001:db8::c633:6402", 0, false},
  };
  for (const auto& c : cases) {
    const Address first = *Address::parse(c.first, 40000, c.firstScope);
    const Address second = *Address::parse(c.second, 40001, c.secondScope);
    EXPECT_EQ(hostKey(first) == hostKey(second), c.same) << c.first << " " << c.second;
  }
}

}  // namespace ds
