#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ds {
namespace {

using namespace std::string_literals;

TEST(Messages, BannerIsItsExactBytes) {
  EXPECT_EQ(banner.size(), 47U);
  EXPECT_EQ(std::string(banner), "Search device, please wait (\uFFE3\u25BD \uFFE3)... \r\n\r\n");
}

TEST(Messages, FailureMessagesAreLabelThenTextWithNoLineBreak) {
  const struct {
    FailureKind kind;
    const char* expected;
  } cases[] = {
      {FailureKind::dial, "seek fail, error: x"},
      {FailureKind::send, "seek fail 2, error: x"},
      {FailureKind::receive, "seek fail 3, error: x"},
      {FailureKind::tooLong, "seek fail 3, error: x"},
      {FailureKind::dropped, "seek fail 3, error: x"},
      {FailureKind::listen, "listen fail, error: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureMessage(Failure::of(c.kind, "x")), c.expected);
  }
}

TEST(Messages, DroppedTextCountsAnswers) {
  EXPECT_EQ(droppedText("[::]:9982", 1), "read udp [::]:9982: 1 answer lost: receive buffer full");
  EXPECT_EQ(droppedText("[::]:9982", 37),
            "read udp [::]:9982: 37 answers lost: receive buffer full");
}

TEST(Messages, AnswersLeftAtTheEndAreCountedWithTheirReason) {
  EXPECT_EQ(unreadText("0.0.0.0:9982", 1),
            "read udp 0.0.0.0:9982: 1 answer lost: the run ended before they were received");
  EXPECT_EQ(unreadText("[::]:9982", 13321),
            "read udp [::]:9982: 13321 answers lost: the run ended before they were received");
  EXPECT_EQ(unshownText("[::]:9982", 7),
            "read udp [::]:9982: 7 answers lost: the run ended before they were shown");
}

TEST(Messages, AnswerKeepsPayloadBytesUnlessBoundForATerminal) {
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
