/*
 * Checks the text forms used in records, times and Base64, in both directions. Writing is compared
 * with fixed text; reading is checked by round trips and by near misses that must be refused.
 */
#include "text/record_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ds {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

TEST(RecordText, TimesAreUtcWithMicroseconds) {
  const struct {
    WallClock::time_point time;
    const char* text;
  } cases[] = {
      {WallClock::time_point{}, "1970-01-01T00:00:00.000000Z"},
      {sys_days{2026y / December / 15} + 10h + 47min + 31s + 123456us,
       "2026-12-15T10:47:31.123456Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999us,
       "2024-02-29T23:59:59.999999Z"},
      // Below a microsecond is cut, not rounded up into the next second.
      {sys_days{2026y / January / 1} + 999999999ns, "2026-01-01T00:00:00.999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339(c.time), c.text);
  }
}

TEST(RecordText, Base64FollowsRfc4648) {
  const struct {
    // A `std::string` because the last row starts with a zero byte, at which a C string would end;
    // the `s` suffix keeps its full length.
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\0\xFF\xFE"s, "AP/+"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, since the function appends to what is there.
    std::string out;
    appendBase64(out, c.bytes);
    EXPECT_EQ(out, c.text);
  }
}

TEST(RecordText, TimesReadBackOnlyInTheFormWritten) {
  for (const auto time :
       {WallClock::time_point{},
        WallClock::time_point{sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999us}}) {
    EXPECT_EQ(parseRfc3339(rfc3339(time)), time);
  }
  for (const char* text : {"", "2026-12-15T10:47:31Z", "2026-12-15 10:47:31.123456Z",
                           "2026-12-15T10:47:31.123456+00:00", "2026-02-30T10:47:31.123456Z",
                           "2026-12-15T24:00:00.000000Z", "2026-12-15T10:47:3a.123456Z",
                           "2026-12-15T10:47:31.123456z"}) {
    EXPECT_FALSE(parseRfc3339(text).has_value()) << text;
  }
}

TEST(RecordText, Base64ReadsBackEveryLengthAndRefusesOtherText) {
  std::string bytes;
  // `bytes` grows by one at the end of each round, so it holds `length` bytes at the check. As 37
  // is odd, the values go through all 256 bytes before they repeat.
  for (int length = 0; length < 300; ++length) {
    std::string text;
    appendBase64(text, bytes);
    EXPECT_EQ(decodeBase64(text), bytes) << length;
    bytes += static_cast<char>(length * 37);
  }
  // Wrong length, letters outside the alphabet, padding inside, stray bits in the last letter.
  for (const char* text : {"QQ=", "QQ", "Q===", "QQ==QQ==", "Q$==", "QR==", "QUI=A", "QUJ="}) {
    // In "QR==" the R is 17, or 010001: its last four bits belong to no byte and must be zero.
    EXPECT_FALSE(decodeBase64(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace ds
