/*
 * Pins the bytes of the banner and of answer messages, where the last argument of
 * appendAnswerMessage chooses between raw payload bytes and \xNN escapes.
 */
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ds {
namespace {

using namespace std::string_literals;

TEST(Messages, BannerIsItsExactBytes) {
  // Counts bytes, not characters: the three symbols in the brackets take three bytes each in
  // UTF-8.
  EXPECT_EQ(banner.size(), 47U);
  EXPECT_EQ(std::string(banner), "Search device, please wait (\uFFE3\u25BD \uFFE3)... \r\n\r\n");
}

TEST(Messages, AnswerKeepsPayloadBytesUnlessBoundForATerminal) {
  // Without the s suffix the payload would end at its NUL, after "ok".
  const std::string payload = "ok\0\xFF\x1B]0;x\a\r"s;
  std::string raw;
  appendAnswerMessage(raw, "192.168.1.20:9981", payload, false);
  EXPECT_EQ(raw, "<192.168.1.20:9981> | " + payload);

  std::string safe;
  appendAnswerMessage(safe, "192.168.1.20:9981", payload, true);
  EXPECT_EQ(safe, R"(<192.168.1.20:9981> | ok\x00\xFF\x1B]0;x\x07\x0D)");

  std::string empty;
  appendAnswerMessage(empty, "[::1]:5", "", false);
  EXPECT_EQ(empty, "<[::1]:5> | ");
  // A payload is never read as a format.
  std::string percent;
  appendAnswerMessage(percent, "%s", "%s%%", false);
  EXPECT_EQ(percent, "<%s> | %s%%");
}

}  // namespace
}  // namespace ds
