#include "net/networks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/address.hpp"

namespace ds {
namespace {

HostAddress host(const std::string& text) {
  return HostAddress::of(Address::parse(text, 0).value());
}

// "198.51.100.1/24" as an interface lists it.
Network network(const std::string& text) {
  const auto slash = text.find('/');
  return {host(text.substr(0, slash)), static_cast<unsigned>(std::stoul(text.substr(slash + 1)))};
}

std::vector<Network> networks(const std::vector<std::string>& texts) {
  std::vector<Network> out;
  for (const std::string& text : texts) {
    out.push_back(network(text));
  }
  return out;
}

struct OffSubnetCase {
  const char* sender;
  std::vector<std::string> interface;
  bool off;
};

TEST(OffSubnet, JudgesTheSenderByTheNetworksOfItsFamily) {
  const std::vector<OffSubnetCase> cases{
      // IPv4: in and out of the interface's networks, any of them.
      {"198.51.100.7", {"198.51.100.1/24"}, false},
      {"192.0.2.77", {"198.51.100.1/24"}, true},
      {"192.0.2.77", {"198.51.100.1/24", "192.0.2.1/25"}, false},
      {"192.0.2.200", {"198.51.100.1/24", "192.0.2.1/25"}, true},
      // Prefix edges: the first and last address of a /24, one past either end.
      {"198.51.100.0", {"198.51.100.1/24"}, false},
      {"198.51.100.255", {"198.51.100.1/24"}, false},
      {"198.51.101.0", {"198.51.100.1/24"}, true},
      {"198.51.99.255", {"198.51.100.1/24"}, true},
      // A bit inside the last partial byte: /23 and /25.
      {"198.51.101.9", {"198.51.100.1/23"}, false},
      {"198.51.100.129", {"198.51.100.1/25"}, true},
      // /32 holds only itself, /31 its pair, /0 everything.
      {"198.51.100.1", {"198.51.100.1/32"}, false},
      {"198.51.100.2", {"198.51.100.1/32"}, true},
      {"198.51.100.0", {"198.51.100.1/31"}, false},
      {"198.51.100.2", {"198.51.100.1/31"}, true},
      {"203.0.113.9", {"198.51.100.1/0"}, false},
      // Nothing to judge by: an interface with no IPv4 network, or one not known at all.
      {"192.0.2.77", {"2001:db8::1/64"}, false},
      {"192.0.2.77", {}, false},
      // An IPv4 sender as a dual-stack socket gives it: judged as IPv4.
      {"::ffff:192.0.2.77", {"198.51.100.1/24"}, true},
      {"::ffff:198.51.100.7", {"198.51.100.1/24"}, false},
      // IPv6 global and unique-local, in and out.
      {"2001:db8::2", {"2001:db8::1/64"}, false},
      {"2001:db8:1::2", {"2001:db8::1/64"}, true},
      {"fd00:1::2", {"fd00:1::1/64"}, false},
      {"fd00:2::2", {"fd00:1::1/64", "2001:db8::1/64"}, true},
      {"2001:db8::2", {"fd00:1::1/64", "2001:db8::1/64"}, false},
      // Link-local senders never are; a link-local network judges nobody.
      {"fe80::2", {"2001:db8::1/64"}, false},
      {"febf::2", {"2001:db8::1/64"}, false},
      {"2001:db8::2", {"fe80::1/64"}, false},
      // An IPv6 sender is not judged by the IPv4 networks.
      {"2001:db8::2", {"198.51.100.1/24"}, false},
      {"2001:db8::1", {"2001:db8::1/128"}, false},
      {"2001:db8::2", {"2001:db8::1/128"}, true},
      {"2001:db8::3", {"2001:db8::1/127"}, true},
  };
  for (const OffSubnetCase& one : cases) {
    const auto list = networks(one.interface);
    EXPECT_EQ(offSubnet(host(one.sender), list), one.off)
        << one.sender << " on " << testing::PrintToString(one.interface);
  }
}

TEST(ExpectedNetworks, AreTheInterfacesNetworksOfTheSendersFamily) {
  const auto list = networks({"198.51.100.1/24", "2001:db8::1/64", "fe80::1/64", "192.0.2.130/25",
                              "198.51.100.9/24", "203.0.113.5/32", "10.1.2.3/0"});
  EXPECT_EQ(expectedNetworks(AF_INET, list),
            "198.51.100.0/24 192.0.2.128/25 203.0.113.5/32 0.0.0.0/0");
  EXPECT_EQ(expectedNetworks(AF_INET6, list), "2001:db8::/64");
  EXPECT_EQ(expectedNetworks(AF_INET6, networks({"fe80::1/64"})), "");
}

}  // namespace
}  // namespace ds
