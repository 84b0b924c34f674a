#include "search/inbox.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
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
  // With every slot back, the next burst starts again from the first slot, which a steady flow
  // keeps warm; the signal is taken with the claim.
  const auto slots = inbox->claim(2);
  ASSERT_EQ(slots.size(), 2U);
  EXPECT_EQ(slots[0]->bytes(), "0");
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

TEST(Inbox, TheReceivingSideGoesOnWhileTheWriterHoldsSlotsAndTheRingWrapsAround) {
  const auto inbox = openInbox(8);
  receive(*inbox, {"0", "1", "2", "3", "4"});
  Taken held;
  inbox->take(held);
  // The writer holds five: the other three are free, and no more.
  EXPECT_EQ(inbox->claim(8).size(), 3U);
  receive(*inbox, {"5", "6", "7"});
  EXPECT_TRUE(inbox->claim(1).empty());
  inbox->release(held);
  EXPECT_TRUE(readable(inbox->room()));
  // Five came back while three are still held: the ring goes on past its end.
  EXPECT_EQ(inbox->claim(8).size(), 5U);
  receive(*inbox, {"8", "9", "10", "11", "12"});
  Taken taken;
  inbox->take(taken);
  EXPECT_EQ(taken.first, 5U);
  EXPECT_EQ(answersIn(*inbox, taken),
            (std::vector<std::string>{"5", "6", "7", "8", "9", "10", "11", "12"}));
  inbox->release(taken);
}

// Waits until `event` is readable.
void await(const Fd& event) {
  pollfd ready{.fd = event.get(), .events = POLLIN, .revents = 0};
  while (::poll(&ready, 1, -1) < 0) {
  }
}

TEST(Inbox, ThreadsHandOverEveryAnswerAndNoteInOrderThroughAFullRing) {
  // A small ring, so that the receiving side often finds it full and waits for room.
  constexpr std::uint64_t answers = 200000;
  constexpr std::uint32_t notesPut = 2000;
  const auto inbox = openInbox(64);
  std::thread receiving([&] {
    for (std::uint64_t sent = 0; sent < answers;) {
      const auto slots = inbox->claim(std::min<std::uint64_t>(7, answers - sent));
      if (slots.empty()) {
        await(inbox->room());
        continue;
      }
      for (AnswerSlot* slot : slots) {
        std::memcpy(slot->payload.data(), &sent, sizeof sent);
        slot->size = sizeof sent;
        ++sent;
      }
      inbox->publish(slots.size());
    }
    inbox->close();
  });
  std::thread probing([&] {
    for (std::uint32_t number = 0; number < notesPut; ++number) {
      inbox->putNow([&](Batch& batch) { batch.addProbes(WallClock::time_point{}, number); });
    }
  });

  std::uint64_t next = 0;
  std::uint32_t nextNote = 0;
  std::uint64_t lastAt = 0;
  bool inOrder = true;
  Taken taken;
  for (;;) {
    inbox->take(taken);
    EXPECT_EQ(taken.first, next);
    for (std::uint64_t number = taken.first; number < taken.end; ++number) {
      std::uint64_t value = 0;
      std::memcpy(&value, inbox->answer(number).payload.data(), sizeof value);
      inOrder = inOrder && value == number;
    }
    next = taken.end;
    for (const Note& note : taken.notes) {
      inOrder = inOrder && note.probesSent == nextNote && note.at >= lastAt && note.at <= next;
      ++nextNote;
      lastAt = note.at;
    }
    inbox->release(taken);
    if (taken.closed && taken.empty() && nextNote == notesPut) {
      break;
    }
    if (taken.empty()) {
      await(inbox->ready());
    }
  }
  receiving.join();
  probing.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(next, answers);
  EXPECT_EQ(nextNote, notesPut);
}

}  // namespace
}  // namespace ds
