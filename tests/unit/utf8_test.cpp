#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ds {
namespace {

// ASCII around a sequence, which is read eight bytes at a time: the sequence at every place in
// and across those eight bytes, and at either end.
TEST(Utf8, ValidityWhereverTheSequenceSitsAmongAscii) {
  struct Case {
    std::string sequence;
    bool valid;
  };
  const Case cases[] = {
      {"\xC3\xA9", true},
      {"\xE4\xB8\xAD", true},
      {"\xF0\x9F\x98\x80", true},
      {"\x80", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE4\xB8", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'a') + c.sequence + std::string(after, 'b');
        EXPECT_EQ(isValidUtf8(text), c.valid)
            << testing::PrintToString(c.sequence) << " after " << before << " bytes";
      }
    }
  }
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8(std::string(1000, 'x')));
}

}  // namespace
}  // namespace ds
