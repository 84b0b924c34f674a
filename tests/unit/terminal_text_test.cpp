#include "text/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ds {
namespace {

using namespace std::string_literals;

std::string safe(const std::string& bytes) {
  std::string out;
  appendTerminalSafe(out, bytes);
  return out;
}

TEST(TerminalText, TextPassesAndEverythingElseIsEscaped) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"printer-3 ready\n", "printer-3 ready\n"},
      {"a\tb\r\nc", "a\tb\r\nc"},
      {"Gerät \u00e9\u4e2d\U0001F600", "Gerät \u00e9\u4e2d\U0001F600"},
      {"C:\\dir", R"(C:\\dir)"},
      {"\\x41", R"(\\x41)"},
      // A lone CR would let a sender overwrite the endpoint text before it.
      {"fake\r<10.0.0.1:1> | x", R"(fake\x0D<10.0.0.1:1> | x)"},
      {"end\r", R"(end\x0D)"},
      {"\r\r\n", R"(\x0D)"
                 "\r\n"},
      {"\x1B[2J\x1B]0;title\x07", R"(\x1B[2J\x1B]0;title\x07)"},
      {"\0\x01\x7F"s, R"(\x00\x01\x7F)"},
      // C1 controls are valid UTF-8 but act on terminals.
      {"\xC2\x9B"
       "31m\xC2\x85\xC2\xA0",
       R"(\xC2\x9B31m\xC2\x85)"
       "\xC2\xA0"},
      // Not UTF-8: stray continuation, overlong, surrogate, beyond U+10FFFF, cut short.
      {"\x80", R"(\x80)"},
      {"\xC0\xAF", R"(\xC0\xAF)"},
      {"\xE0\x80\xAF", R"(\xE0\x80\xAF)"},
      {"\xED\xA0\x80", R"(\xED\xA0\x80)"},
      {"\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
      {"\xF5", R"(\xF5)"},
      {"\xE4\xB8", R"(\xE4\xB8)"},
      {"\xE4\xB8x", R"(\xE4\xB8x)"},
      {"\xF0\x9F\x98", R"(\xF0\x9F\x98)"},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      // Format characters that reorder or hide what follows: RLO, LRI, ZWSP, LS, BOM; their
      // neighbours U+200A, U+2030 and U+2065 are text.
      {"abc\u202E", R"(abc\xE2\x80\xAE)"},
      {"\u2066x\u2069", R"(\xE2\x81\xA6x\xE2\x81\xA9)"},
      {"a\u200Bb\u200Fc", R"(a\xE2\x80\x8Bb\xE2\x80\x8Fc)"},
      {"\u2028\u2029\uFEFF", R"(\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF)"},
      {"\u200A\u2030\u2070", "\u200A\u2030\u2070"},
      // The rest of Unicode's default ignorable and bidi control characters: ALM, word joiner and
      // invisible operators, deprecated format characters, a tag, a variation selector, Hangul
      // fillers and a soft hyphen; and their neighbours, which are text.
      {"\u061C", R"(\xD8\x9C)"},
      {"\u2060\u2064\u206A\u206F", R"(\xE2\x81\xA0\xE2\x81\xA4\xE2\x81\xAA\xE2\x81\xAF)"},
      {"\U000E0001\U000E007F", R"(\xF3\xA0\x80\x81\xF3\xA0\x81\xBF)"},
      {"\uFE0F\u115F\u1160\u3164\uFFA0", R"(\xEF\xB8\x8F\xE1\x85\x9F\xE1\x85\xA0)"
                                         R"(\xE3\x85\xA4\xEF\xBE\xA0)"},
      {"\u00AD", R"(\xC2\xAD)"},
      {"\u061B\u115E\u3165\uFE10\U000E1000", "\u061B\u115E\u3165\uFE10\U000E1000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe(c.bytes), c.shown) << testing::PrintToString(c.bytes);
  }
}

TEST(TerminalText, EscapedFormHasNoControlByteOtherThanTabAndLineEnd) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) {
    every += static_cast<char>(byte);
  }
  const std::string shown = safe(every);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    EXPECT_FALSE((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F || byte >= 0x80)
        << "at " << i;
  }
}

TEST(TerminalText, OneLineFormEscapesLineBreaksToo) {
  std::string out;
  appendTerminalSafe(out, "a\tb\r\nc\n", LineBreaks::escape);
  EXPECT_EQ(out, R"(a\x09b\x0D\x0Ac\x0A)");
}

TEST(TerminalText, ZonesKeepOnlyNameCharacters) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"eth0", "eth0"},
      {"br-lan.10@x+y:z_", "br-lan.10@x+y:z_"},
      {"x]>y", R"(x\x5D\x3Ey)"},
      {"\x1B]0;pwned\x07", R"(\x1B\x5D0\x3Bpwned\x07)"},
      {"a b%c", R"(a\x20b\x25c)"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendTerminalSafeZone(out, c.name);
    EXPECT_EQ(out, c.shown) << c.name;
  }
}

// Text from a file or the command line, echoed in a message: escaped, on one line, cut when long.
TEST(TerminalText, EchoedTextIsQuotedEscapedAndCut) {
  const std::string longLine(100000, 'a');
  const std::string accents = std::string(199, 'a') + "\u00e9\u00e9";
  const struct {
    std::string text;
    std::size_t most;
    std::string shown;
  } cases[] = {
      {"printer", 200, "'printer'"},
      {"", 200, "''"},
      {"\x1B]0;owned\x07\x1B[2J\u202Eexe.txt", 200,
       R"('\x1B]0;owned\x07\x1B[2J\xE2\x80\xAEexe.txt')"},
      {"a\nb\\", 200, R"('a\x0Ab\\')"},
      {longLine, 200, "'" + std::string(200, 'a') + "'... (100000 bytes)"},
      {std::string(200, 'a'), 200, "'" + std::string(200, 'a') + "'"},
      // Never inside a character: the one that would cross the bound goes whole.
      {accents, 200, "'" + std::string(199, 'a') + "'... (203 bytes)"},
      {"\u00e9\u00e9", 3, "'\u00e9'... (4 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quotedForTerminal(c.text, c.most), c.shown) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace ds
