#include "messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "usage.hpp"

namespace ds {
namespace {

using namespace std::string_literals;

TEST(Messages, BannerIsItsExactBytes) {
  EXPECT_EQ(banner.size(), 47U);
  EXPECT_EQ(std::string(banner), "Search device, please wait (\uFFE3\u25BD \uFFE3)... \r\n\r\n");
}

TEST(Messages, FormatsFillPlaceholdersInOrderAndAddNoLineBreak) {
  EXPECT_EQ(formatted(dialFailFormat, {"x"}), "seek fail, error: x");
  EXPECT_EQ(formatted(sendFailFormat, {"x"}), "seek fail 2, error: x");
  EXPECT_EQ(formatted(receiveFailFormat, {"x"}), "seek fail 3, error: x");
  EXPECT_EQ(formatted(listenFailFormat, {"x"}), "listen fail, error: x");
  EXPECT_EQ(formatted(answerFormat, {"a", "b"}), "<a> | b");
  // A piece is never read as a format.
  EXPECT_EQ(formatted(answerFormat, {"%s", "%s%%"}), "<%s> | %s%%");
  EXPECT_EQ(formatted(answerFormat, {"a"}), "<a> | ");
}

TEST(Messages, AnswerKeepsPayloadBytesUnlessBoundForATerminal) {
  const std::string payload = "ok\0\xFF\x1B]0;x\a\r"s;
  std::string raw;
  appendAnswer(raw, "192.168.1.20:9981", payload, false);
  EXPECT_EQ(raw, "<192.168.1.20:9981> | " + payload);

  std::string safe;
  appendAnswer(safe, "192.168.1.20:9981", payload, true);
  EXPECT_EQ(safe, R"(<192.168.1.20:9981> | ok\x00\xFF\x1B]0;x\x07\x0D)");

  std::string empty;
  appendAnswer(empty, "[::1]:5", "", false);
  EXPECT_EQ(empty, "<[::1]:5> | ");
}

TEST(Usage, AnswersHelpAndVersionAndIgnoresTheRest) {
  EXPECT_EQ(usageText("-h"), usageText("--help"));
  EXPECT_NE(usageText("--help").find("Usage: device-search"), std::string_view::npos);
  EXPECT_EQ(usageText("-V"), usageText("--version"));
  EXPECT_EQ(usageText("--version").substr(0, 14), "device-search ");
  for (const char* ignored : {"", "-x", "--helpme", "help", "-hV"}) {
    EXPECT_TRUE(usageText(ignored).empty()) << ignored;
  }
}

}  // namespace
}  // namespace ds
