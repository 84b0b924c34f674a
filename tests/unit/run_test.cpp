/*
 * Plays scripted lists of events through a Run and compares the lines its output was given, its
 * totals and its exit status with the expected ones. play() builds the run around an output that
 * records, a clock that moves only when told, and an Inbox it fills itself, so no socket is read.
 * Answers, failures, losses and probe notes wait in the inbox; a signal, a quit or a step in time
 * first hands over what waits, then acts on the run directly. The place of an event in the list
 * therefore decides what the run has seen by the time it ends.
 */
#include "run/run.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "output/failure_message.hpp"
#include "text/endpoint_text.hpp"

namespace ds {
namespace {

using namespace std::chrono_literals;

// Records what it is given, one line per call.
class RecordingOutput final : public Output {
 public:
  explicit RecordingOutput(bool keepsRoster) : keepsRoster_(keepsRoster) {}

  void started(WallClock::time_point /*time*/) override { said.emplace_back("started"); }
  // The line is a string of its own, so it stays valid after play() releases the slot the answer
  // came in.
  void answer(const Answer& answer) override {
    said.push_back("answer " + endpointText(answer.sender) + " " + std::string(answer.payload));
  }
  void failure(const Failure& failure, WallClock::time_point /*time*/) override {
    said.push_back(failureMessage(failure));
  }
  void device(DeviceChange change, const Device& device, WallClock::time_point /*time*/) override {
    // The enumerator's value is the index, so the names must stand in the order of DeviceChange's
    // values and cover each of them. A value added in the middle would mislabel the lines, and one
    // past the end would read outside the array.
    static constexpr const char* names[] = {"none", "appeared", "changed", "back", "gone"};
    said.push_back(std::string(names[static_cast<int>(change)]) + " " + device.address);
  }
  // Leaves no line, so the expected lists don't depend on when or how often the run flushes.
  void flush() override {}
  void finished(const RunTotals& totals, const Roster* /*roster*/) override {
    // The unread part appears only when it is above zero, so the tests without it also check that
    // nothing was counted as unread. The count is not inflected: one answer reads "1 answers",
    // unlike the "1 answer lost" of a failure message.
    said.push_back("finished: " + std::to_string(totals.answers) + " answers, " +
                   std::to_string(totals.dropped) + " dropped" +
                   (totals.unread > 0 ? ", " + std::to_string(totals.unread) + " unread" : ""));
  }
  [[nodiscard]] bool keepsRoster() const override { return keepsRoster_; }

  std::vector<std::string> said;

 private:
  bool keepsRoster_;
};

// Time stands still unless a test moves `now`, so whether a deadline has passed depends on the
// events alone and not on how fast the test runs.
class FakeClock final : public RunClock {
 public:
  [[nodiscard]] WallClock::time_point wall() const override {
    // Wall time is derived from `now`, so both clocks move together: at the start each stands 1000
    // s after its own epoch.
    return WallClock::time_point{} + (now - SteadyClock::time_point{});
  }
  [[nodiscard]] SteadyClock::time_point steady() const override { return now; }
  SteadyClock::time_point now{1000s};
};

// What happens in a run, in order.
struct Event {
  enum Kind : std::uint8_t {
    answer,   // from `address`, saying `text`, handed over with what came before
    tooLong,  // an answer from `address` too long to keep
    failure,  // a probe that could not be sent
    receiveFailure,
    lost,    // `number` answers the host dropped
    left,    // `number` answers still in the socket when the receiver stopped
    pass,    // a pass of probes begins
    probes,  // `number` probes were sent
    signal,  // signal `number` came
    quit,    // the user asked to quit
    later,   // `number` seconds go by
  };
  Kind kind;
  // Empty rather than null by default, as is `text`: play() calls strlen on the text of an answer,
  // which needs a real string.
  const char* address = "";
  const char* text = "";
  unsigned number = 0;
  // An answer came in an IPv6 datagram (an IPv4 one shows on the socket IPv4-mapped).
  bool overIpv6 = false;
};

// Its port, 9982, differs from the 9981 that play() gives the senders, so an expected line shows
// whether it names the listening socket or the far end.
const Address listener = Address::ipv6Any(9982);

// Plays `events` through a run whose output keeps a roster where `keepsRoster`; what the output
// was given, and the exit status.
struct Played {
  std::vector<std::string> said;
  // Holds -1 until finish() has given the status; no test expects that value.
  int status = -1;
  RunTotals totals;
};

Played play(const std::vector<Event>& events, Options options, bool keepsRoster,
            std::size_t deviceCapacity = rosterCapacity) {
  // The output and the clock are declared before the run because it goes on using both: later
  // changes to clock.now must reach it, and what it says is read from the output at the end.
  RecordingOutput output(keepsRoster);
  FakeClock clock;
  RunParts parts;
  parts.deviceCapacity = deviceCapacity;
  Run run(options, output, listener, std::move(parts), clock);
  auto opened = Inbox::open(64);
  EXPECT_TRUE(opened.ok());
  Inbox& inbox = *opened.value();
  // Nothing in the inbox reaches the run until this is called. The slots are released only after
  // deliver() returns, since the run reads the answers out of them.
  const auto handOver = [&] {
    Taken taken;
    inbox.take(taken);
    run.deliver(inbox, taken);
    inbox.release(taken);
  };
  run.start();
  for (const Event& event : events) {
    switch (event.kind) {
      case Event::answer:
      case Event::tooLong: {
        // Fills a slot by hand as a receiver would, with the sender as raw socket address bytes.
        // The answer can be taken only once publish() is called, so every field is written before
        // that.
        AnswerSlot& slot = *inbox.claim(1).front();
        const Address sender = *Address::parse(event.address, 9981);
        // The copy below covers only sender.size bytes; clearing first keeps whatever the slot
        // held before out of the rest.
        std::memset(slot.sender.data(), 0, slot.sender.size());
        std::memcpy(slot.sender.data(), &sender.storage, sender.size);
        slot.senderSize = sender.size;
        slot.sinceEpoch = clock.wall().time_since_epoch();
        slot.interfaceIndex = 0;
        slot.dropped = 0;
        slot.overIpv6 = event.overIpv6;
        const std::size_t size = std::strlen(event.text);
        std::memcpy(slot.payload.data(), event.text, size);
        // For an answer that is too long, only the size says so: one more than maxAnswerSize, with
        // no such number of bytes written.
        slot.size =
            event.kind == Event::tooLong ? maxAnswerSize + 1 : static_cast<std::uint32_t>(size);
        inbox.publish(1);
        break;
      }
      case Event::failure:
        inbox.report(Failure::send(std::nullopt, *Address::parse("255.255.255.255", 9981),
                                   {"send", ENETUNREACH}));
        break;
      case Event::receiveFailure:
        // Not handed over at once: the run learns of it in its place among the answers, so those
        // published before it are still shown and those after it come too late.
        inbox.report(Failure::receive(listener, {"recvmmsg", EBADF}));
        break;
      case Event::lost:
        inbox.report(Failure::lost(listener, Loss::bufferFull, event.number));
        break;
      case Event::left:
        // Answers published so far go to the run before the loss is reported, as the receiver has
        // already stopped when it counts what is left in the socket.
        handOver();
        inbox.report(Failure::lost(listener, Loss::unread, event.number));
        break;
      case Event::pass:
        inbox.putNow([&](Batch& batch) { batch.addPass(clock.wall()); });
        break;
      case Event::probes:
        inbox.putNow([&](Batch& batch) { batch.addProbes(clock.wall(), event.number); });
        break;
      case Event::signal:
        // What was published before the signal must be delivered first; otherwise it would count
        // as having come after the end and not be shown.
        handOver();
        run.endBy(static_cast<int>(event.number));
        break;
      case Event::quit:
        handOver();
        run.end(EndReason::quit);
        break;
      case Event::later:
        // Delivers the earlier answers at the old time, then moves the clock. The deadline is
        // checked by hand because no loop runs here to do it.
        handOver();
        clock.now += std::chrono::seconds(event.number);
        run.checkDeadline();
        break;
    }
  }
  handOver();
  Played played;
  // Must come before the lines are copied: the loss of answers not shown and the "finished" line
  // are said only here.
  played.status = run.finish(0);
  played.said = output.said;
  played.totals = run.totals();
  return played;
}

Event answerFrom(const char* address, const char* text = "x") {
  return {.kind = Event::answer, .address = address, .text = text, .number = 0};
}
Event of(Event::Kind kind, unsigned number = 0) {
  return {.kind = kind, .address = "", .text = "", .number = number};
}

// A bound given as nullopt is left off. The limit counts devices, not answers.
Options bounded(std::optional<std::chrono::milliseconds> timeout,
                std::optional<std::size_t> limit) {
  Options options;
  options.timeout = timeout;
  options.limit = limit;
  return options;
}

// The "?" is the source address, which play() passes as nullopt. Failed sends read "seek fail 2"
// and failures on the receiving side "seek fail 3".
constexpr const char* sendFailed =
    "seek fail 2, error: write udp ?->255.255.255.255:9981: send: Network is unreachable";

TEST(Run, NotesComeBetweenTheAnswersTheyCameBetween) {
  // None of these events hands over, so all eight go to the run in a single take, and the order
  // between answers and notes has to survive the inbox. The pass and its probes leave no line,
  // only the count of probes sent.
  const Played played =
      play({answerFrom("198.51.100.2", "a"), of(Event::failure), answerFrom("198.51.100.3", "b"),
            of(Event::lost, 2), of(Event::pass), of(Event::probes, 1), of(Event::failure),
            answerFrom("198.51.100.2", "c")},
           Options{}, false);
  const std::vector<std::string> expected{
      "started",
      "answer 198.51.100.2:9981 a",
      sendFailed,
      "answer 198.51.100.3:9981 b",
      "seek fail 3, error: read udp [::]:9982: 2 answers lost: receive buffer full",
      sendFailed,
      "answer 198.51.100.2:9981 c",
      "finished: 3 answers, 2 dropped",
  };
  EXPECT_EQ(played.said, expected);
  EXPECT_EQ(played.totals.probesSent, 1U);
}

// Each case plays one answer, the end, then two more answers. After the deadline those two are
// still shown; after the other ends they become one loss of 2, added to the dropped count. The
// case of 4 s against a 5 s timeout is the contrast: the run is still running. A signal gives 128
// plus its number, so SIGINT, 2, gives 130; quitting gives 0 and a failed receive 1.
TEST(Run, AfterAnEndOnlyTheDeadlineLetsAnswersStillBeShown) {
  const struct {
    const char* name;
    Options options;
    Event end;
    std::vector<std::string> expected;
    EndReason reason;
    int status;
  } cases[] = {
      {"deadline",
       bounded(5s, std::nullopt),
       of(Event::later, 5),
       {"started", "answer 198.51.100.2:9981 a", "answer 198.51.100.3:9981 b",
        "answer 198.51.100.4:9981 c", "finished: 3 answers, 0 dropped"},
       EndReason::timeout,
       0},
      {"not yet the deadline",
       bounded(5s, std::nullopt),
       of(Event::later, 4),
       {"started", "answer 198.51.100.2:9981 a", "answer 198.51.100.3:9981 b",
        "answer 198.51.100.4:9981 c", "finished: 3 answers, 0 dropped"},
       EndReason::running,
       0},
      {"interrupt",
       Options{},
       of(Event::signal, SIGINT),
       {"started", "answer 198.51.100.2:9981 a",
        "seek fail 3, error: read udp [::]:9982: 2 answers lost: the run ended before they were "
        "shown",
        "finished: 1 answers, 2 dropped"},
       EndReason::interrupt,
       128 + SIGINT},
      {"hang-up",
       Options{},
       of(Event::signal, SIGHUP),
       {"started", "answer 198.51.100.2:9981 a",
        "seek fail 3, error: read udp [::]:9982: 2 answers lost: the run ended before they were "
        "shown",
        "finished: 1 answers, 2 dropped"},
       EndReason::signal,
       128 + SIGHUP},
      // A reader that went away: the run ends as a filter does, with the files still saved.
      {"closed pipe",
       Options{},
       of(Event::signal, SIGPIPE),
       {"started", "answer 198.51.100.2:9981 a",
        "seek fail 3, error: read udp [::]:9982: 2 answers lost: the run ended before they were "
        "shown",
        "finished: 1 answers, 2 dropped"},
       EndReason::signal,
       128 + SIGPIPE},
      {"quit",
       Options{},
       of(Event::quit),
       {"started", "answer 198.51.100.2:9981 a",
        "seek fail 3, error: read udp [::]:9982: 2 answers lost: the run ended before they were "
        "shown",
        "finished: 1 answers, 2 dropped"},
       EndReason::quit,
       0},
      {"failed receive",
       Options{},
       of(Event::receiveFailure),
       {"started", "answer 198.51.100.2:9981 a",
        "seek fail 3, error: read udp [::]:9982: recvmmsg: Bad file descriptor",
        "seek fail 3, error: read udp [::]:9982: 2 answers lost: the run ended before they were "
        "shown",
        "finished: 1 answers, 2 dropped"},
       EndReason::failure,
       1},
  };
  for (const auto& c : cases) {
    const Played played = play({answerFrom("198.51.100.2", "a"), c.end,
                                answerFrom("198.51.100.3", "b"), answerFrom("198.51.100.4", "c")},
                               c.options, false);
    EXPECT_EQ(played.said, c.expected) << c.name;
    EXPECT_EQ(played.totals.reason, c.reason) << c.name;
    EXPECT_EQ(played.status, c.status) << c.name;
  }
}

TEST(Run, TheFirstEndIsTheOneThatCounts) {
  // The two signals act directly, while the receive failure arrives with the last hand-over.
  // Neither later end may replace the reason, the signal or the status set by SIGTERM.
  const Played played = play({answerFrom("198.51.100.2"), of(Event::signal, SIGTERM),
                              of(Event::signal, SIGINT), of(Event::receiveFailure)},
                             Options{}, false);
  EXPECT_EQ(played.totals.reason, EndReason::terminate);
  EXPECT_EQ(played.totals.signal, SIGTERM);
  EXPECT_EQ(played.status, 128 + SIGTERM);
}

TEST(Run, TheLimitEndsTheRunAtItsDevice) {
  const Played played = play({answerFrom("198.51.100.2", "a"), answerFrom("198.51.100.2", "a"),
                              answerFrom("198.51.100.3", "c"), answerFrom("198.51.100.4", "d"),
                              of(Event::failure), of(Event::left, 5)},
                             bounded(std::nullopt, 2), false);
  // The failure that came after the end is still said; the answers not shown, received or not,
  // are counted as unread, not reported lost.
  const std::vector<std::string> expected{
      "started",
      "answer 198.51.100.2:9981 a",
      "appeared 198.51.100.2",
      "answer 198.51.100.2:9981 a",
      "answer 198.51.100.3:9981 c",
      "appeared 198.51.100.3",
      sendFailed,
      "finished: 3 answers, 0 dropped, 6 unread",
  };
  EXPECT_EQ(played.said, expected);
  EXPECT_EQ(played.totals.reason, EndReason::limit);
  EXPECT_EQ(played.status, 0);
}

// Only the limit leaves answers unread: after any other end, those still waiting in the socket
// or not yet shown are lost, and said so. Answers the host dropped are lost whatever the end.
TEST(Run, AnswersLeftAtAnEndOtherThanTheLimitAreLost) {
  const std::string leftInSocket =
      "seek fail 3, error: read udp [::]:9982: 4 answers lost: the run ended before they were "
      "received";
  // One answer comes after each end and 4 more stay in the socket. At the limit these make 5
  // unread, apart from the 2 the host dropped. After the deadline the late answer is shown and
  // only the 4 are lost. After an interrupt both kinds are lost, 4 + 1 = 5 dropped, each with its
  // own reason.
  const struct {
    const char* name;
    Options options;
    Event end;
    std::vector<std::string> expected;
  } cases[] = {
      {"limit",
       bounded(std::nullopt, 1),
       of(Event::lost, 2),
       {"started", "answer 198.51.100.2:9981 a", "appeared 198.51.100.2",
        "seek fail 3, error: read udp [::]:9982: 2 answers lost: receive buffer full",
        "finished: 1 answers, 2 dropped, 5 unread"}},
      {"deadline",
       bounded(5s, std::nullopt),
       of(Event::later, 5),
       {"started", "answer 198.51.100.2:9981 a", "answer 198.51.100.3:9981 b", leftInSocket,
        "finished: 2 answers, 4 dropped"}},
      {"interrupt",
       Options{},
       of(Event::signal, SIGINT),
       {"started", "answer 198.51.100.2:9981 a", leftInSocket,
        "seek fail 3, error: read udp [::]:9982: 1 answer lost: the run ended before they were "
        "shown",
        "finished: 1 answers, 5 dropped"}},
  };
  for (const auto& c : cases) {
    const Played played = play({answerFrom("198.51.100.2", "a"), c.end,
                                answerFrom("198.51.100.3", "b"), of(Event::left, 4)},
                               c.options, false);
    EXPECT_EQ(played.said, c.expected) << c.name;
  }
}

TEST(Run, ExitStatusSaysWhetherABoundedRunHeardAnything) {
  // Only a deadline reached in silence gives exitNoAnswer. Quitting in silence gives 0 even where
  // a timeout was set, and a failed receive gives 1 even after an answer.
  const struct {
    const char* name;
    Options options;
    std::vector<Event> events;
    int status;
  } cases[] = {
      {"unbounded, silent", Options{}, {of(Event::signal, SIGTERM)}, 128 + SIGTERM},
      {"deadline, silent", bounded(1s, std::nullopt), {of(Event::later, 1)}, exitNoAnswer},
      {"deadline, an answer",
       bounded(1s, std::nullopt),
       {answerFrom("198.51.100.2"), of(Event::later, 1)},
       0},
      {"quit, silent", bounded(1s, std::nullopt), {of(Event::quit)}, 0},
      {"receive failed after an answer",
       Options{},
       {answerFrom("198.51.100.2"), of(Event::receiveFailure)},
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(play(c.events, c.options, false).status, c.status) << c.name;
  }
}

TEST(Run, AFullRosterIsSaidOnceAndItsAnswersStillShown) {
  const Played played =
      play({answerFrom("198.51.100.2"), answerFrom("198.51.100.3"), answerFrom("198.51.100.4"),
            answerFrom("198.51.100.5"), answerFrom("198.51.100.2")},
           Options{}, true, 2);
  const std::vector<std::string> expected{
      "started",
      "answer 198.51.100.2:9981 x",
      "appeared 198.51.100.2",
      "answer 198.51.100.3:9981 x",
      "appeared 198.51.100.3",
      "answer 198.51.100.4:9981 x",
      "seek fail 3, error: read udp [::]:9982: device roster full at 2 devices: answers from "
      "further devices are shown but not followed",
      "answer 198.51.100.5:9981 x",
      "answer 198.51.100.2:9981 x",
      "finished: 5 answers, 0 dropped",
  };
  EXPECT_EQ(played.said, expected);
}

TEST(Run, ADeviceIsGoneAtThePassThatFindsItSilent) {
  Options options;
  options.goneAfter = 1;
  const Played played = play({of(Event::pass), answerFrom("198.51.100.2"), of(Event::probes, 1),
                              // A pass that sent nothing asked nobody: nobody missed it.
                              of(Event::pass), of(Event::probes, 0), of(Event::pass),
                              of(Event::probes, 1), of(Event::pass), answerFrom("198.51.100.3"),
                              of(Event::probes, 1), of(Event::pass), answerFrom("198.51.100.2")},
                             options, true);
  const std::vector<std::string> expected{
      "started",
      "answer 198.51.100.2:9981 x",
      "appeared 198.51.100.2",
      "gone 198.51.100.2",
      "answer 198.51.100.3:9981 x",
      "appeared 198.51.100.3",
      "answer 198.51.100.2:9981 x",
      "back 198.51.100.2",
      "finished: 3 answers, 0 dropped",
  };
  EXPECT_EQ(played.said, expected);
}

TEST(Run, NoDeviceIsGoneAfterTheRunHasEnded) {
  Options options;
  options.goneAfter = 1;
  const Played played =
      play({of(Event::pass), answerFrom("198.51.100.2"), of(Event::signal, SIGTERM),
            of(Event::pass), of(Event::pass), of(Event::pass)},
           options, true);
  EXPECT_EQ(std::count(played.said.begin(), played.said.end(), "gone 198.51.100.2"), 0);
}

TEST(Run, AnswersFromSourcesNoDeviceHasAreShownAndCountedButMakeNoDevice) {
  const struct {
    const char* address;
    bool overIpv6;
    const char* device;  // none where nullptr
  } cases[] = {
      {"198.51.100.2", false, "198.51.100.2"},
      {"2001:db8::2", true, "2001:db8::2"},
      // An IPv4 datagram, as the dual-stack socket gives it.
      {"::ffff:198.51.100.2", false, "198.51.100.2"},
      // An IPv6 datagram that would pass for the IPv4 device.
      {"::ffff:198.51.100.2", true, nullptr},
      {"0.0.0.0", false, nullptr},
      {"::ffff:0.0.0.0", false, nullptr},
      {"::", true, nullptr},
  };
  for (const auto& c : cases) {
    const Event odd{.kind = Event::answer,
                    .address = c.address,
                    .text = "x",
                    .number = 0,
                    .overIpv6 = c.overIpv6};
    // The same answer is played twice: a source that makes a device gets its "appeared" line after
    // the first only, and one that makes none is counted per answer, hence 2 odd sources.
    const Played played = play({odd, odd}, Options{}, true);
    const std::string shown = "answer " + endpointText(*Address::parse(c.address, 9981)) + " x";
    std::vector<std::string> expected{"started", shown};
    if (c.device != nullptr) {
      expected.push_back("appeared " + std::string(c.device));
    }
    expected.push_back(shown);
    expected.emplace_back("finished: 2 answers, 0 dropped");
    EXPECT_EQ(played.said, expected) << c.address << " " << c.overIpv6;
    EXPECT_EQ(played.totals.oddSources, c.device != nullptr ? 0U : 2U)
        << c.address << " " << c.overIpv6;
  }
}

TEST(Run, ATooLongAnswerIsAFailureNamingItsSender) {
  const Played played =
      play({answerFrom("198.51.100.2"),
            {.kind = Event::tooLong, .address = "198.51.100.3", .text = "", .number = 0}},
           Options{}, false);
  // The four lines are "started", the first answer, the failure and "finished". The check must
  // stop the test when it fails, since the next one reads the third line.
  ASSERT_EQ(played.said.size(), 4U);
  EXPECT_EQ(played.said[2], "seek fail 3, error: read udp [::]:9982: recvmmsg: Message too long");
  EXPECT_EQ(played.totals.answers, 1U);
}

}  // namespace
}  // namespace ds
