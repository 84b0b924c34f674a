/*
 * Checks how a maker's name is found from a MAC address in CSV registries of assigned prefixes.
 * The sample texts go into a Vendors object through add, or are written to a temporary directory
 * and read back through load. Then maker is asked about addresses inside, at the edge of and just
 * past the assigned blocks. An empty name is the answer for no known maker, so unassigned, damaged
 * and absent entries are all told by it.
 */
#include "search/vendors.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace ds {
namespace {

using Mac = std::array<std::uint8_t, 6>;

// A registry of each kind, nested as the real ones are: an MA-M block inside an MA-L block, an
// MA-S block inside the MA-M block.
constexpr std::string_view maL =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-L,001A7C,Large Maker,1 Road Town DE 10000 \r\n"
    "MA-L,70b3d5,IEEE Registration Authority,\"445 Hoes Lane Piscataway NJ US 08554 \"\r\n"
    "MA-L,F4E2C6,\"Quoted, With Comma\",\"Street\r\nwith a line break\"\r\n"
    "MA-L,0C0000,\"Say \"\"Hello\"\" Ltd\",Somewhere\r\n";
// Seven hex digits are 28 bits, so this block ends in the middle of the fourth byte: it covers
// 00:1A:7C:40 to 00:1A:7C:4F.
constexpr std::string_view maM =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-M,001A7C4,Medium Maker,Address\r\n";
// Nine digits reach into the upper half of the fifth byte. The second block lies straight inside
// 70b3d5 with no MA-M block between, so a lookup must not need a match at seven digits to find one
// at nine.
constexpr std::string_view maS =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-S,001A7C42A,Small Maker,Address\r\n"
    "MA-S,70B3D5F2F,Tele Platforms,Address\r\n";

Vendors registry() {
  Vendors vendors;
  vendors.add(maL);
  vendors.add(maM);
  vendors.add(maS);
  return vendors;
}

TEST(Vendors, TheLongestAssignedPrefixWins) {
  const Vendors vendors = registry();
  const struct {
    Mac mac;
    std::string_view maker;
  } cases[] = {
      {{0x00, 0x1A, 0x7C, 0x00, 0x00, 0x01}, "Large Maker"},   // MA-L only
      {{0x00, 0x1A, 0x7C, 0x4F, 0xFF, 0xFF}, "Medium Maker"},  // in the MA-M block
      {{0x00, 0x1A, 0x7C, 0x42, 0xA0, 0x00}, "Small Maker"},   // in the MA-S block
      {{0x00, 0x1A, 0x7C, 0x42, 0xAF, 0xFF}, "Small Maker"},
      {{0x00, 0x1A, 0x7C, 0x42, 0xB0, 0x00}, "Medium Maker"},  // just past the MA-S block
      {{0x00, 0x1A, 0x7D, 0x00, 0x00, 0x00}, ""},              // just past the MA-L block
      {{0x70, 0xB3, 0xD5, 0xF2, 0xF0, 0x01}, "Tele Platforms"},
      {{0x70, 0xB3, 0xD5, 0x00, 0x00, 0x01}, "IEEE Registration Authority"},  // lower-case hex
      {{0xF4, 0xE2, 0xC6, 0x01, 0x02, 0x03}, "Quoted, With Comma"},
      {{0x0C, 0x00, 0x00, 0x01, 0x02, 0x03}, "Say \"Hello\" Ltd"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ""},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, ""},
  };
  // For 00:1A:7C:42:A0:00 the digits 001A7C, 001A7C4 and 001A7C42A are all assigned, and the
  // nine-digit one wins. With B0 as the fifth byte, 001A7C42B is not, so the answer falls back to
  // 001A7C4.
  for (const auto& c : cases) {
    EXPECT_EQ(vendors.maker(c.mac), c.maker) << static_cast<int>(c.mac[3]);
  }
  // Too short to hold a prefix.
  EXPECT_EQ(vendors.maker(std::span<const std::uint8_t>(cases[0].mac.data(), 3)), "");
}

TEST(Vendors, DamagedRecordsAreSkippedAndTheRestIsKept) {
  Vendors vendors;
  // Good records stand after the bad ones, so reading has to pick up again at the next line. The
  // open quote must come last, as it would swallow whatever followed it.
  vendors.add(
      "Registry,Assignment,Organization Name,Organization Address\n"
      "MA-L,00ZZ00,Bad Hex,Address\n"
      "MA-L,00100,Five Digits,Address\n"
      "MA-L,0010000A,Eight Digits,Address\n"
      "MA-L,001001\n"
      "MA-L,001002,,Address\n"
      "\n"
      "garbage without commas\n"
      "MA-L,001003,  Good One  ,Address\n"
      "MA-L,001004,Good Two\n"
      "MA-L,001005,\"Unterminated");
  const Mac badHex{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Mac noName{0x00, 0x10, 0x01, 0x00, 0x00, 0x00};
  const Mac emptyName{0x00, 0x10, 0x02, 0x00, 0x00, 0x00};
  // The spaces around this name in the record are not part of it.
  const Mac goodOne{0x00, 0x10, 0x03, 0x00, 0x00, 0x00};
  // This record ends after the name: the address field may be missing.
  const Mac goodTwo{0x00, 0x10, 0x04, 0x00, 0x00, 0x00};
  const Mac unterminated{0x00, 0x10, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(vendors.maker(badHex), "");
  EXPECT_EQ(vendors.maker(noName), "");
  EXPECT_EQ(vendors.maker(emptyName), "");
  EXPECT_EQ(vendors.maker(goodOne), "Good One");
  EXPECT_EQ(vendors.maker(goodTwo), "Good Two");
  // A quote left open runs to the end of the file, as CSV has it: the name is what there is.
  EXPECT_EQ(vendors.maker(unterminated), "Unterminated");
}

TEST(Vendors, OfTwoAssignmentsOfOnePrefixTheFirstStands) {
  Vendors vendors;
  // There is no heading line here, and the first record still counts, so a heading cannot be
  // dropped just for being first. The two spellings differ in letter case but give one prefix.
  vendors.add("MA-L,001A7C,First,\nMA-L,001a7c,Second,\n");
  const Mac mac{0x00, 0x1A, 0x7C, 0x00, 0x00, 0x01};
  EXPECT_EQ(vendors.maker(mac), "First");
}

class VendorFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes running at the same time out of each other's
    // directory.
    directory_ =
        std::filesystem::temp_directory_path() / ("vendors-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  void write(const std::string& name, std::string_view text) const {
    // The stream is a temporary, closed at the end of the statement, so the text is on file before
    // load looks for it.
    std::ofstream(directory_ / name, std::ios::binary) << text;
  }
  std::filesystem::path directory_;
};

TEST_F(VendorFiles, EachFileThereIsLoadedAndTheMissingAreLeftOut) {
  EXPECT_TRUE(Vendors::load(directory_.string()).empty());
  EXPECT_TRUE(Vendors::load((directory_ / "nowhere").string()).empty());

  write("mam.csv", maM);
  write("oui36.csv", maS);
  // A directory where a file should be is no file.
  std::filesystem::create_directory(directory_ / "oui.csv");
  const Vendors some = Vendors::load(directory_.string());
  EXPECT_FALSE(some.empty());
  EXPECT_EQ(some.maker(Mac{0x00, 0x1A, 0x7C, 0x42, 0xA1, 0x00}), "Small Maker");
  EXPECT_EQ(some.maker(Mac{0x00, 0x1A, 0x7C, 0x40, 0x00, 0x00}), "Medium Maker");
  // Only the two longer registries were loaded, and 001A7C000 lies in neither of their blocks.
  EXPECT_EQ(some.maker(Mac{0x00, 0x1A, 0x7C, 0x00, 0x00, 0x01}), "");

  // The directory has to go first, or the file of the same name could not be created.
  std::filesystem::remove(directory_ / "oui.csv");
  write("oui.csv", maL);
  write("iab.csv",
        "Registry,Assignment,Organization Name,Organization Address\n"
        "IAB,0050C27D5,Old Block,Address\n");
  const Vendors all = Vendors::load(directory_.string());
  EXPECT_EQ(all.maker(Mac{0x00, 0x1A, 0x7C, 0x00, 0x00, 0x01}), "Large Maker");
  // The nine digits 0050C27D5 end with the upper half of the fifth byte, 0x50.
  EXPECT_EQ(all.maker(Mac{0x00, 0x50, 0xC2, 0x7D, 0x50, 0x01}), "Old Block");
}

}  // namespace
}  // namespace ds
