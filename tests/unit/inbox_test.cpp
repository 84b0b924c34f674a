#include "search/inbox.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <string>
#include <vector>

namespace ds {
namespace {

bool readable(const Fd& event) {
  pollfd ready{.fd = event.get(), .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) == 1;
}

std::unique_ptr<Inbox> openInbox(std::size_t slots) {
  auto opened = Inbox::open(slots);
  EXPECT_TRUE(opened.ok());
  return std::move(opened.value());
}

// Claims `payloads.size()` slots, writes one payload into each and hands them over.
void receive(Inbox& inbox, const std::vector<std::string>& payloads) {
  const auto slots = inbox.claim(payloads.size());
  ASSERT_EQ(slots.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    std::memcpy(slots[i]->payload.data(), payloads[i].data(), payloads[i].size());
    slots[i]->size = static_cast<std::uint32_t>(payloads[i].size());
  }
  inbox.publish(payloads.size());
}

std::vector<std::string> answersIn(Inbox& inbox, const Taken& taken) {
  std::vector<std::string> answers;
  for (std::uint64_t number = taken.first; number < taken.end; ++number) {
    answers.emplace_back(inbox.answer(number).bytes());
  }
  return answers;
}

TEST(Inbox, HandsOverAnswersInOrderWithEachNoteBetweenTheAnswersItCameBetween) {
  const auto inbox = openInbox(64);
  receive(*inbox, {"a", "b"});
  inbox->report(Failure::lost(Address::ipv6Any(9982), Loss::bufferFull, 3));
  receive(*inbox, {"c"});
  inbox->putNow([](Batch& batch) {
    batch.addPass(WallClock::time_point{});
    batch.addProbes(WallClock::time_point{}, 2);
  });
  Taken taken;
  inbox->take(taken);
  EXPECT_EQ(answersIn(*inbox, taken), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(taken.notes.size(), 3U);
  EXPECT_EQ(taken.notes[0].kind, Note::Kind::failure);
  EXPECT_EQ(taken.notes[0].at, 2U);
  EXPECT_EQ(taken.notes[0].failure.dropped, 3U);
  EXPECT_EQ(taken.notes[1].kind, Note::Kind::pass);
  EXPECT_EQ(taken.notes[1].at, 3U);
  EXPECT_EQ(taken.notes[2].kind, Note::Kind::probe);
  EXPECT_EQ(taken.notes[2].probesSent, 2U);
  inbox->release(taken);

  // Numbering goes on where it stopped, and the notes taken are not taken again.
  receive(*inbox, {"d"});
  inbox->take(taken);
  EXPECT_EQ(taken.first, 3U);
  EXPECT_EQ(answersIn(*inbox, taken), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(taken.notes.empty());
  inbox->release(taken);
}

TEST(Inbox, AFullRingTakesNothingMoreUntilTheWriterHandsSlotsBack) {
  const auto inbox = openInbox(64);
  std::vector<std::string> payloads;
  for (int i = 0; i < 64; ++i) {
    payloads.push_back(std::to_string(i));
  }
  receive(*inbox, payloads);
  EXPECT_TRUE(inbox->claim(1).empty());
  EXPECT_FALSE(readable(inbox->room()));

  Taken taken;
  inbox->take(taken);
  // Taken but not yet handed back: the answers are still being read from their slots.
  EXPECT_TRUE(inbox->claim(1).empty());
  EXPECT_EQ(answersIn(*inbox, taken), payloads);
  inbox->release(taken);
  EXPECT_TRUE(readable(inbox->room()));
  // The slot freed last is used first, and the signal is taken with the claim.
  const auto slots = inbox->claim(2);
  ASSERT_EQ(slots.size(), 2U);
  EXPECT_EQ(slots[0]->bytes(), "63");
  EXPECT_FALSE(readable(inbox->room()));
}

TEST(Inbox, TheWriterIsWokenOnlyAfterATakeThatFoundNothing) {
  const auto inbox = openInbox(64);
  Taken taken;
  // Before any take, nothing waits for a signal.
  receive(*inbox, {"a"});
  EXPECT_FALSE(readable(inbox->ready()));
  inbox->take(taken);
  EXPECT_FALSE(taken.empty());
  inbox->release(taken);
  // The writer went on: more comes without a signal, as it takes again before it waits.
  receive(*inbox, {"b"});
  EXPECT_FALSE(readable(inbox->ready()));
  inbox->take(taken);
  inbox->release(taken);

  inbox->take(taken);
  EXPECT_TRUE(taken.empty());
  EXPECT_FALSE(readable(inbox->ready()));
  inbox->report(Failure::receive(Address::ipv6Any(9982), {"recvmmsg", 9}));
  EXPECT_TRUE(readable(inbox->ready()));
  // One signal for all that comes until the next take, which drains it.
  receive(*inbox, {"c"});
  inbox->take(taken);
  EXPECT_FALSE(readable(inbox->ready()));
  EXPECT_EQ(taken.notes.size(), 1U);
  EXPECT_EQ(answersIn(*inbox, taken), (std::vector<std::string>{"c"}));
  EXPECT_FALSE(taken.closed);
  inbox->release(taken);

  inbox->take(taken);
  EXPECT_TRUE(taken.empty());
  inbox->close();
  EXPECT_TRUE(readable(inbox->ready()));
  inbox->take(taken);
  EXPECT_TRUE(taken.closed);
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace ds
