/*
 * Checks how the text of one target is parsed, and how a set of parsed targets becomes the list of
 * addresses a pass probes. The parsing tests give parseTarget one text at a time and compare the
 * fields or the exact error. The set tests mostly go through setOf, which parses, adds and merges,
 * and then read the set by its size, its ranges, the flat list from expand, or networkOf. Sets are
 * merged before anything is read from them. Addresses are compared as text, so a failed check
 * prints something readable.
 */
#include "search/targets.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/endpoint_text.hpp"

namespace ds {
namespace {

// inet_ntop writes the short lower-case form, so 2001:DB8:0:0::10 comes back as 2001:db8::10 and
// the tables must hold that form. The buffer size fits both families, with the terminating null.
std::string addressText(const Target& target) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(target.family, target.bytes.data(), text, sizeof text);
  return text;
}

// Every address of `set`, in the order a pass probes them.
std::vector<std::string> expand(const TargetSet& set) {
  // One string is held for each address, so this suits small sets; a wide network is checked by
  // size() and the two ends of its range instead.
  std::vector<std::string> all;
  for (const TargetRange& range : set.ranges()) {
    for (std::uint64_t i = 0; i < range.size(); ++i) {
      all.push_back(endpointText(range.at(i, 9981)));
    }
  }
  return all;
}

// The set is returned merged, so callers can read its size and ranges at once.
TargetSet setOf(const std::vector<std::string>& texts) {
  TargetSet set;
  for (const std::string& text : texts) {
    const ParsedTarget parsed = parseTarget(text);
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one. After a failed parse the loop goes on, with the test already
    // marked as failed.
    EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error;
    // A zone is given the fixed interface index 7, so no interface called ds0 has to exist on the
    // host. It shows up in expected endpoints as %7; a target without a zone gets 0.
    set.add(parsed.target, parsed.target.zone.empty() ? 0 : 7);
  }
  set.merge();
  return set;
}

TEST(Targets, EveryFormIsTaken) {
  using Kind = Target::Kind;
  const struct {
    const char* text;
    Kind kind;
    int family;
    const char* address;
    unsigned prefix;
    const char* zone;
  } cases[] = {
      {"198.51.100.7", Kind::address, AF_INET, "198.51.100.7", 0, ""},
      {"255.255.255.255", Kind::address, AF_INET, "255.255.255.255", 0, ""},
      {"198.51.100.255", Kind::address, AF_INET, "198.51.100.255", 0, ""},
      {"127.0.0.1", Kind::address, AF_INET, "127.0.0.1", 0, ""},
      {"198.51.100.0/24", Kind::network, AF_INET, "198.51.100.0", 24, ""},
      {"198.51.100.77/24", Kind::network, AF_INET, "198.51.100.77", 24, ""},
      {"203.0.113.0/32", Kind::network, AF_INET, "203.0.113.0", 32, ""},
      {"10.0.0.0/0", Kind::network, AF_INET, "10.0.0.0", 0, ""},
      {"2001:db8::10", Kind::address, AF_INET6, "2001:db8::10", 0, ""},
      {"2001:DB8:0:0::10", Kind::address, AF_INET6, "2001:db8::10", 0, ""},
      {"::1", Kind::address, AF_INET6, "::1", 0, ""},
      {"::ffff:198.51.100.7", Kind::address, AF_INET, "198.51.100.7", 0, ""},
      {"2001:db8:2::/112", Kind::network, AF_INET6, "2001:db8:2::", 112, ""},
      {"2001:db8:2::/128", Kind::network, AF_INET6, "2001:db8:2::", 128, ""},
      {"fe80::10%ds0", Kind::address, AF_INET6, "fe80::10", 0, "ds0"},
      {"fe80::10%3", Kind::address, AF_INET6, "fe80::10", 0, "3"},
  };
  for (const auto& c : cases) {
    const ParsedTarget parsed = parseTarget(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.target.kind, c.kind) << c.text;
    EXPECT_EQ(parsed.target.family, c.family) << c.text;
    EXPECT_EQ(addressText(parsed.target), c.address) << c.text;
    EXPECT_EQ(parsed.target.prefix, c.prefix) << c.text;
    EXPECT_EQ(parsed.target.zone, c.zone) << c.text;
  }
}

// The name must come back letter for letter, with its underscore or final dot. 1e100.net begins
// with a digit and still counts as a name.
TEST(Targets, HostNamesAreKeptForTheResolver) {
  for (const char* name : {"far-camera", "printer.office.example", "cam_7.lan.", "a", "x1",
                           "1e100.net", "xn--bcher-kva.example"}) {
    const ParsedTarget parsed = parseTarget(name);
    ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error;
    EXPECT_EQ(parsed.target.kind, Target::Kind::name) << name;
    EXPECT_EQ(parsed.target.name, name);
  }
}

// The wording shows which form a text was taken for: host:9981 is judged as IPv6, 1234 as IPv4,
// and printer/24 as neither. A change to the order of the parser's checks can therefore fail here
// even though the text is still refused.
TEST(Targets, EveryMistakeSaysWhat) {
  // One character more than the 63 a DNS label may have.
  const std::string longLabel(64, 'a');
  // The dots land at positions 63 and 127, which gives labels of 63, 63 and 124 characters, 252 in
  // all.
  const std::string longName = std::string(250, 'a').insert(63, ".").insert(127, ".");
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "an empty target"},
      {"198.51.100", "not an IPv4 address"},
      {"198.51.100.256", "not an IPv4 address"},
      {"198.51.100.07", "not an IPv4 address"},
      {"198.51.100.1.", "not an IPv4 address"},
      {"1234", "not an IPv4 address"},
      {"0.0.0.0", "the unspecified address is no device"},
      {"224.0.0.1", "a multicast address is no device"},
      {"239.255.255.250", "a multicast address is no device"},
      {"198.51.100.0/33", "an IPv4 prefix length is 0 to 32"},
      {"198.51.100.0/", "an IPv4 prefix length is 0 to 32"},
      {"198.51.100.0/-1", "an IPv4 prefix length is 0 to 32"},
      {"198.51.100.0/2x", "an IPv4 prefix length is 0 to 32"},
      {"198.51.100.0/24/24", "an IPv4 prefix length is 0 to 32"},
      {"224.0.0.0/24", "a multicast network is no device"},
      {"198.51.100/24", "not an IPv4 address"},
      {"2001:db8::g", "not an IPv6 address"},
      {"2001:db8:::1", "not an IPv6 address"},
      {"[2001:db8::1]", "not an IPv6 address"},
      {"[2001:db8::1]:9981", "not an IPv6 address"},
      {"::", "the unspecified address is no device"},
      {"ff02::1", "a multicast address is no device"},
      {"fe80::1", "a link-local address needs its interface, as in fe80::1%eth0"},
      {"fe80::1%", "an empty %zone"},
      {"2001:db8::1%eth0", "only a link-local IPv6 address takes a %zone"},
      {"fe80::%eth0/112", "a network takes no %zone"},
      {"fe80::/112", "a link-local network can't be probed: give its addresses with their %zone"},
      {"2001:db8::/111", "an IPv6 network may be /112 (65,536 addresses) at most"},
      {"2001:db8::/64", "an IPv6 network may be /112 (65,536 addresses) at most"},
      {"2001:db8::/129", "an IPv6 prefix length is 0 to 128"},
      {"::ffff:198.51.100.0/120", "write an IPv4-mapped address in IPv4 form"},
      {"printer/24", "not an address, a network or a host name"},
      {"printer%eth0", "not an address, a network or a host name"},
      {"bad name", "not an address, a network or a host name"},
      {"under..dots", "not an address, a network or a host name"},
      {"-flag-like", "not an address, a network or a host name"},
      {"host.-bad", "not an address, a network or a host name"},
      {"ünicode.example", "not an address, a network or a host name"},
      {longLabel + ".example", "not an address, a network or a host name"},
      {longName, "not an address, a network or a host name"},
      {"host:9981", "not an IPv6 address"},
  };
  for (const auto& c : cases) {
    const ParsedTarget parsed = parseTarget(c.text);
    EXPECT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error, c.error) << c.text;
  }
}

// The host's resolver takes every text its older address parser reads (inet_aton) as that address,
// so none of them may reach it as a name: each is refused as the dotted forms are.
TEST(Targets, EveryOtherFormOfAnIpv4AddressIsRefused) {
  for (const char* text :
       {"10.1", "2130706433", "198.051.100.7", "0x7f000001", "0x7f.1", "0xc6.0x33.0x64.0x0a",
        "0XC6.0X33.0X64.0X0A", "0177.0.0.1", "0x7f.0.0.1.", "0x", "0x.0x", "0xffffffffff", "1.0x2",
        "0x7f000001/8", "0x1.0x2.0x3.0x4.0x5"}) {
    const ParsedTarget parsed = parseTarget(text);
    EXPECT_EQ(parsed.error, "not an IPv4 address") << text;
  }
  // Every text of up to six characters from the characters these forms are made of.
  constexpr std::string_view alphabet = "0178x.aFg";
  // Starting from the empty text, each round appends each of the nine characters to every text of
  // the round before: 9 texts, then 81, up to 531,441 of length six. The alphabet has 8, which is
  // no octal digit, and g, which is no hex digit, to reach the edges of both notations.
  std::vector<std::string> texts{""};
  std::size_t checked = 0;
  for (std::size_t length = 1; length <= 6; ++length) {
    std::vector<std::string> longer;
    for (const std::string& text : texts) {
      for (const char c : alphabet) {
        longer.push_back(text + c);
      }
    }
    texts = std::move(longer);
    for (const std::string& text : texts) {
      in_addr v4{};
      // The host's own parsers decide what is checked. A text inet_aton can't read, such as 7g, is
      // no address to the resolver, and one inet_pton reads is a proper dotted four; both are
      // skipped. 0x7.1 is read by the first alone, so parseTarget must refuse it.
      if (inet_aton(text.c_str(), &v4) == 0 || inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        continue;
      }
      ++checked;
      const ParsedTarget parsed = parseTarget(text);
      EXPECT_EQ(parsed.error, "not an IPv4 address") << text;
    }
  }
  // Without this the loop would also pass if every text had been skipped.
  EXPECT_GT(checked, 1000U);
}

TEST(Targets, NetworksExpandToTheirHosts) {
  const struct {
    const char* text;
    std::uint64_t size;
    const char* first;
    const char* last;
  } cases[] = {
      // The network and broadcast addresses are no hosts of a /30 or wider network.
      {"198.51.100.0/24", 254, "198.51.100.1:9981", "198.51.100.254:9981"},
      {"198.51.100.77/24", 254, "198.51.100.1:9981", "198.51.100.254:9981"},
      {"203.0.113.8/30", 2, "203.0.113.9:9981", "203.0.113.10:9981"},
      {"203.0.113.8/31", 2, "203.0.113.8:9981", "203.0.113.9:9981"},
      {"203.0.113.9/32", 1, "203.0.113.9:9981", "203.0.113.9:9981"},
      {"169.254.0.0/16", 65534, "169.254.0.1:9981", "169.254.255.254:9981"},
      {"10.0.0.0/12", 1048574, "10.0.0.1:9981", "10.15.255.254:9981"},
      // IPv6 has no broadcast address: every address is probed.
      {"2001:db8:2::/112", 65536, "[2001:db8:2::]:9981", "[2001:db8:2::ffff]:9981"},
      {"2001:db8:2::1:0/120", 256, "[2001:db8:2::1:0]:9981", "[2001:db8:2::1:ff]:9981"},
      {"2001:db8:2::ffff:fffe/127", 2, "[2001:db8:2::ffff:fffe]:9981",
       "[2001:db8:2::ffff:ffff]:9981"},
      {"2001:db8:2::7/128", 1, "[2001:db8:2::7]:9981", "[2001:db8:2::7]:9981"},
  };
  for (const auto& c : cases) {
    const TargetSet set = setOf({c.text});
    // These two must stop the test: front() needs a range to exist, and with a size of 0 the index
    // size() - 1 below would wrap round to a huge number.
    ASSERT_EQ(set.size(), c.size) << c.text;
    ASSERT_EQ(set.ranges().size(), 1U) << c.text;
    const TargetRange& range = set.ranges().front();
    EXPECT_EQ(endpointText(range.at(0, 9981)), c.first) << c.text;
    EXPECT_EQ(endpointText(range.at(range.size() - 1, 9981)), c.last) << c.text;
  }
}

// 2^32 - 2 and 2^21 - 2, counted from the ranges. The set takes more than mostTargetAddresses
// without complaint, so whoever fills it has to compare the size with the limit.
TEST(Targets, AWholeSpaceIsCountedWithoutBeingListed) {
  EXPECT_EQ(setOf({"0.0.0.0/0"}).size(), 4294967294U);
  EXPECT_EQ(setOf({"10.0.0.0/11"}).size(), 2097150U);
  EXPECT_GT(setOf({"10.0.0.0/11"}).size(), mostTargetAddresses);
}

TEST(Targets, EachAddressIsProbedOnceInOrder) {
  const TargetSet set =
      setOf({"203.0.113.5", "2001:db8::2", "203.0.113.4/30", "203.0.113.6", "198.51.100.9",
             "203.0.113.4/31", "2001:db8::2", "fe80::1%ds0", "2001:db8::/126"});
  EXPECT_EQ(expand(set), (std::vector<std::string>{
                             "198.51.100.9:9981",
                             "203.0.113.4:9981",
                             "203.0.113.5:9981",
                             "203.0.113.6:9981",
                             "[2001:db8::]:9981",
                             "[2001:db8::1]:9981",
                             "[2001:db8::2]:9981",
                             "[2001:db8::3]:9981",
                             "[fe80::1%7]:9981",
                         }));
  EXPECT_EQ(set.size(), 9U);
  EXPECT_TRUE(set.has(AF_INET));
  EXPECT_TRUE(set.has(AF_INET6));
  EXPECT_FALSE(setOf({"198.51.100.1"}).has(AF_INET6));
}

// Resolved addresses go in directly, without parseTarget or setOf, so the test has to merge by
// itself. They are added with port 0; the port in the expected text is the one expand passes.
TEST(Targets, NamesAddTheAddressesTheyResolvedTo) {
  TargetSet set;
  set.add(Address::parse("203.0.113.2", 0).value());
  set.add(Address::parse("2001:db8:2::2", 0).value());
  set.add(Address::parse("203.0.113.2", 0).value());
  set.merge();
  EXPECT_EQ(expand(set), (std::vector<std::string>{"203.0.113.2:9981", "[2001:db8:2::2]:9981"}));
}

TEST(Targets, AFailureIsReportedForTheNetworkItsAddressWasListedIn) {
  const TargetSet set = setOf({"169.254.0.0/16", "203.0.113.7", "203.0.113.64/30",
                               "2001:db8:2::/112", "2001:db8:5::9", "10.1.2.0/24", "10.1.2.3"});
  const struct {
    const char* address;
    const char* network;
  } cases[] = {
      {"169.254.7.9", "169.254.0.0/16"},
      {"203.0.113.7", "203.0.113.0/24"},
      {"203.0.113.65", "203.0.113.64/30"},
      {"2001:db8:2::abcd", "2001:db8:2::/112"},
      {"2001:db8:5::9", "2001:db8:5::/64"},
      // Listed within a network, and alone as well: the network.
      {"10.1.2.3", "10.1.2.0/24"},
      // Not listed at all, as an error about another datagram may be.
      {"192.0.2.1", "192.0.2.0/24"},
  };
  for (const auto& c : cases) {
    // The port given to the address plays no part in the network's text.
    EXPECT_EQ(set.networkOf(Address::parse(c.address, 9981).value()), c.network) << c.address;
  }
}

}  // namespace
}  // namespace ds
