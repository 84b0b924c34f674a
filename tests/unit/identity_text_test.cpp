/*
 * Checks how a sender's identity is written into a line of text: the hardware address, the mark
 * for a locally administered one, the vendor and the name. The functions append to a string the
 * caller owns, so several can build one line.
 */
#include "text/identity_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace ds {
namespace {

TEST(IdentityText, HardwareAddressesInLowerCaseHexWithColons) {
  const std::array<std::uint8_t, 6> mac{0x00, 0x1A, 0x7C, 0x42, 0xFF, 0x01};
  std::string out;
  appendHardwareText(out, mac);
  EXPECT_EQ(out, "00:1a:7c:42:ff:01");
  // Emptied because the function appends. The single byte that follows shows that colons stand
  // only between bytes.
  out.clear();
  appendHardwareText(out, std::array<std::uint8_t, 1>{0xAB});
  EXPECT_EQ(out, "ab");
}

// The bit is 0x02 of the first byte. 0xFE has it set, while 0x01 sets only the lowest bit and so
// does not count.
TEST(IdentityText, LocallyAdministeredIsTheSecondBitOfAnEuiAddress) {
  EXPECT_FALSE(locallyAdministered(std::array<std::uint8_t, 6>{0x00, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(locallyAdministered(std::array<std::uint8_t, 6>{0x02, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(locallyAdministered(std::array<std::uint8_t, 6>{0xFE, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(locallyAdministered(std::array<std::uint8_t, 6>{0x01, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(locallyAdministered(std::array<std::uint8_t, 8>{0x02, 1, 2, 3, 4, 5, 6, 7}));
  // Not an EUI-48 or EUI-64 address: the bit means nothing.
  EXPECT_FALSE(locallyAdministered(std::array<std::uint8_t, 20>{0x02}));
}

TEST(IdentityText, LineFieldsWhereKnownAndShown) {
  const SenderIdentity full{.mac = "00:1a:7c:42:00:01",
                            .vendor = "Hirschmann Multimedia B.V.",
                            .localMac = false,
                            .name = "hall-camera.example"};
  // With no vendor and no name, the line has just the address and the word "local", even though
  // names are asked for.
  const SenderIdentity local{
      .mac = "02:00:00:00:00:01", .vendor = "", .localMac = true, .name = ""};
  // The vendor holds quotes, a backslash and an escape character, which all have to be escaped
  // inside the quoted value.
  const SenderIdentity odd{.mac = "00:1a:7c:42:00:01",
                           .vendor = "Say \"Hi\"=\\ \x1B[31m",
                           .localMac = false,
                           .name = "plain"};
  const struct {
    const SenderIdentity* identity;
    bool hardware;
    bool names;
    const char* shown;
  } cases[] = {
      {&full, true, true,
       " mac=00:1a:7c:42:00:01 vendor=\"Hirschmann Multimedia B.V.\" name=hall-camera.example"},
      {&full, true, false, " mac=00:1a:7c:42:00:01 vendor=\"Hirschmann Multimedia B.V.\""},
      {&full, false, true, " name=hall-camera.example"},
      {&full, false, false, ""},
      {&local, true, true, " mac=02:00:00:00:00:01 local"},
      {&odd, true, true,
       " mac=00:1a:7c:42:00:01 vendor=\"Say \\\"Hi\\\"=\\\\ \\x1B[31m\" name=plain"},
  };
  // Each field brings its own leading space, so nothing is left over when all are switched off.
  for (const auto& c : cases) {
    std::string out;
    appendIdentityFields(out, *c.identity, c.hardware, c.names);
    EXPECT_EQ(out, c.shown);
  }
  std::string none;
  appendIdentityFields(none, SenderIdentity{}, true, true);
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace ds
