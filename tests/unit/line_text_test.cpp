/*
 * Checks that appendCount adds to the text already there and leaves the noun bare for a count of
 * 1, while 0 and the largest 64-bit count take the plural.
 */
#include "text/line_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ds {
namespace {

TEST(LineText, CountsTakeThePluralButForOne) {
  const struct {
    std::uint64_t count;
    const char* expected;
  } cases[] = {
      {0, "0 devices"},
      {1, "1 device"},
      {2, "2 devices"},
      {11, "11 devices"},
      {UINT64_MAX, "18446744073709551615 devices"},
  };
  for (const auto& c : cases) {
    std::string out = "summary: ";
    appendCount(out, c.count, "device");
    EXPECT_EQ(out, std::string("summary: ") + c.expected);
  }
}

}  // namespace
}  // namespace ds
