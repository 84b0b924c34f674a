#include "text/hidden_characters.hpp"

#include <algorithm>
#include <array>

namespace ds {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Generated from Unicode 15.0.0 (Debian's unicode-data package) by
// `tools/hidden-characters /usr/share/unicode`; run it again for a newer Unicode.
// clang-format off
constexpr std::array hidden{
    Range{0x00AD, 0x00AD},
    Range{0x034F, 0x034F},
    Range{0x061C, 0x061C},
    Range{0x115F, 0x1160},
    Range{0x17B4, 0x17B5},
    Range{0x180B, 0x180F},
    Range{0x200B, 0x200F},
    Range{0x2028, 0x202E},
    Range{0x2060, 0x206F},
    Range{0x3164, 0x3164},
    Range{0xFE00, 0xFE0F},
    Range{0xFEFF, 0xFEFF},
    Range{0xFFA0, 0xFFA0},
    Range{0xFFF0, 0xFFF8},
    Range{0x1BCA0, 0x1BCA3},
    Range{0x1D173, 0x1D17A},
    Range{0xE0000, 0xE0FFF},
};
// clang-format on

}  // namespace

bool hidesOrReorders(char32_t codePoint) {
  const auto* range = std::lower_bound(hidden.begin(), hidden.end(), codePoint,
                                       [](const Range& r, char32_t c) { return r.last < c; });
  return range != hidden.end() && range->first <= codePoint;
}

}  // namespace ds
