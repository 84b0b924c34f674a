/*
 * Runs one search from opening the reply port to the exit status. One thread sends probes and
 * another receives, and both put events into a shared Inbox. The calling thread polls that inbox
 * along with signals, keyboard input, the deadline and redraws, and hands each batch to Run, which
 * alone updates the totals and roster and drives the output. The first end reason recorded stops
 * the loop. The threads are then stopped and joined before a last batch is taken, so the summary
 * and status count what came in late.
 */
#include "app/discovery.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>

#include "text/endpoint_text.hpp"
#include "text/failure_text.hpp"
#include "search/inbox.hpp"
#include "net/interfaces.hpp"
#include "output/output.hpp"
#include "net/protocol.hpp"
#include "search/receive.hpp"
#include "search/seek.hpp"
#include "base/thread.hpp"
#include "net/udp.hpp"

namespace ds {
namespace {

// Answers that may wait in memory for a slow output, beside the batch being written.
constexpr std::size_t inboxCapacity = std::size_t{32} * 1024 * 1024;
// Messages are written in groups of this many, so the text built for a large batch stays small.
constexpr std::size_t eventsPerWrite = 32;

// The reply port, open or not, and the endpoint it was opened on.
struct ReplyPort {
  // On failure this holds the error of the last attempt, and `tried` is the endpoint that attempt
  // used, so a message can name the right one.
  Result<Fd> socket;
  Address tried;
};

// Falls back to IPv4 only when the host has no IPv6 at all. Any other error, such as EADDRINUSE,
// is returned as it is, since a second attempt would hide the real cause.
ReplyPort openReplyPort() {
  Address tried = Address::ipv6Any(replyPort);
  auto socket = openListener(tried);
  if (!socket.ok() && socket.error().code == EAFNOSUPPORT) {
    tried = Address::ipv4Any(replyPort);
    socket = openListener(tried);
  }
  return {std::move(socket), tried};
}

// Interrupt and termination requests, taken as events where the output has a summary to write or
// a terminal to give back; elsewhere they end the process the default way.
class Signals {
 public:
  explicit Signals(bool taken) {
    if (!taken) {
      return;
    }
    sigset_t set;
    sigemptyset(&set);
    for (const int number : {SIGINT, SIGTERM, SIGWINCH}) {
      sigaddset(&set, number);
    }
    // Blocked before any thread starts, so that every thread inherits the mask.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) {
      fd_ = Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    // Without a descriptor to read them from, they keep their default action rather than be lost.
    if (fd_.get() < 0) {
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  }
  [[nodiscard]] const Fd& fd() const { return fd_; }
  // The signals that have come, one at a time; 0 where none is left.
  [[nodiscard]] int next() const {
    // The descriptor is non-blocking, so an empty queue makes the read fail at once and gives 0,
    // which is no signal's number and ends the caller's loop.
    signalfd_siginfo info{};
    if (::read(fd_.get(), &info, sizeof info) != sizeof info) {
      return 0;
    }
    return static_cast<int>(info.ssi_signo);
  }

 private:
  Fd fd_;
};

// Turns queued events into output calls and keeps the run's state. A limit needs the roster to
// count devices, so one is kept for it even where the output wants none.
class Run {
 public:
  Run(const Options& options, Output& output, const Fd& listener)
      : options_(options),
        output_(output),
        names_(listener),
        roster_(options.goneAfter),
        keepsRoster_(output.keepsRoster() || options.limit.has_value()) {}

  // Hands one batch to the output.
  void deliver(const Batch& batch) {
    // Once the limit is met or receiving has failed, the rest of the batch is dropped. Other
    // reasons, such as a timeout, still let the last batch through. With 70 events, flushes come
    // after 32, 64 and at the end.
    std::size_t written = 0;
    for (const Event& event : batch.events) {
      if (totals_.reason == EndReason::limit || totals_.reason == EndReason::failure) {
        break;
      }
      switch (event.kind) {
        case Event::Kind::answer:
          answer(event, batch);
          break;
        case Event::Kind::failure:
          failure(event, batch.failures[event.failureAt]);
          break;
        case Event::Kind::probe:
          probes(event);
          break;
      }
      if (++written % eventsPerWrite == 0) {
        output_.flush();
      }
    }
    output_.flush();
    names_.forget();
  }

  // The first reason stays: a receive failure found in the last batch after Ctrl-C doesn't change
  // the status from 130 to 1.
  void end(EndReason reason) {
    if (totals_.reason == EndReason::running) {
      totals_.reason = reason;
    }
  }
  [[nodiscard]] bool ended() const { return totals_.reason != EndReason::running; }
  RunTotals& totals() { return totals_; }
  [[nodiscard]] const Roster* roster() const { return keepsRoster_ ? &roster_ : nullptr; }

 private:
  void answer(const Event& event, const Batch& batch) {
    // The payload is a view into the batch's own text, so this answer is good only until the batch
    // is refilled or destroyed.
    const Answer answer{
        .time = event.time,
        .sender = event.sender,
        .interfaceIndex = event.interfaceIndex,
        .interface = names_.of(event.interfaceIndex),
        .zone = names_.of(event.sender.scope()),
        .payload = std::string_view(batch.payloads).substr(event.payloadAt, event.payloadSize),
    };
    ++totals_.answers;
    DeviceChange change = DeviceChange::none;
    if (keepsRoster_) {
      change = roster_.record(answer, endpointText(answer.sender, answer.zone));
    }
    output_.answer(answer);
    // `last()` is the device just recorded, so this has to run before another answer is. The
    // answer itself goes out first, then the change it caused.
    if (change != DeviceChange::none) {
      output_.device(change, roster_.last(), answer.time);
    }
    // Compares devices, not answers: `totals_.answers` may be far above the limit while the roster
    // is still below it.
    if (options_.limit && roster_.size() >= *options_.limit) {
      end(EndReason::limit);
    }
  }

  // Only a receive failure ends the run. A failed probe is shown and the search goes on, since
  // answers can still arrive. The copy is made just to add the zone name to a failure that has a
  // sender.
  void failure(const Event& event, const Failure& failure) {
    if (failure.sender) {
      Failure named = failure;
      named.senderZone = names_.of(failure.sender->scope());
      output_.failure(named, event.time);
    } else {
      output_.failure(failure, event.time);
    }
    totals_.dropped += failure.dropped;
    if (failure.kind == FailureKind::receive) {
      end(EndReason::failure);
    }
  }

  // A pass reported in parts counts once against the devices, at its beginning, while the probes
  // of every part add to the total. A whole pass that sent nothing is not counted, so no device is
  // held to have missed a probe that never left.
  void probes(const Event& event) {
    totals_.probesSent += event.probesSent;
    const bool passBegins =
        event.pass == PassPart::begins || (event.pass == PassPart::whole && event.probesSent > 0);
    if (!keepsRoster_ || !passBegins) {
      return;
    }
    for (const Device* device : roster_.probed()) {
      output_.device(DeviceChange::gone, *device, event.time);
    }
  }

  const Options& options_;
  Output& output_;
  InterfaceNames names_;
  Roster roster_;
  bool keepsRoster_;
  RunTotals totals_;
};

// Signals give the shell's usual 128 plus number: 130 for SIGINT, 143 for SIGTERM. After a timeout
// or limit, a bounded run without answers gives `exitNoAnswer`.
int exitStatus(const RunTotals& totals, const Options& options) {
  switch (totals.reason) {
    case EndReason::failure:
      return 1;
    case EndReason::interrupt:
      return 128 + SIGINT;
    case EndReason::terminate:
      return 128 + SIGTERM;
    case EndReason::quit:
      return 0;
    case EndReason::timeout:
    case EndReason::limit:
    case EndReason::running:
      break;
  }
  return totals.answers > 0 || !options.bounded() ? 0 : exitNoAnswer;
}

// How long poll may wait for the next of `deadline` and `redraw`; -1 for no limit.
int waitMs(std::optional<SteadyClock::time_point> deadline,
           std::optional<SteadyClock::time_point> redraw) {
  std::optional<SteadyClock::time_point> next = deadline;
  if (redraw && (!next || *redraw < *next)) {
    next = redraw;
  }
  if (!next) {
    return -1;
  }
  // Rounds up, so 2.3 ms left waits 3 ms; rounding down would wake early and spin on zero waits
  // until the time came. A time already past gives 0, not a negative number, which poll would take
  // as no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

}  // namespace

int discover(const Options& options, const Console& console) {
  const auto output = makeOutput(console, options);
  auto replyPort = openReplyPort();
  if (!replyPort.socket.ok()) {
    output->failure(
        Failure::of(FailureKind::listen,
                    failureText("listen", endpointText(replyPort.tried), replyPort.socket.error())),
        WallClock::now());
    output->flush();
    return 1;
  }
  const Fd& socket = replyPort.socket.value();
  const auto local = localAddress(socket);
  const std::string listenerText = endpointText(local.ok() ? local.value() : replyPort.tried);
  const auto startedAt = SteadyClock::now();
  std::optional<SteadyClock::time_point> deadline;
  if (options.timeout) {
    deadline = startedAt + *options.timeout;
  }
  const Signals signals(output->keepsRoster() || output->inputFd() >= 0);
  Run run(options, *output, socket);
  run.totals().targets = options.route.targets.size();
  run.totals().started = WallClock::now();
  output->started(run.totals().started);

  auto inbox = Inbox::open(inboxCapacity);
  const Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!inbox.ok() || stop.get() < 0) {
    const SysError error = inbox.ok() ? SysError{"eventfd", errno} : inbox.error();
    output->failure(Failure::of(FailureKind::receive, failureText("read", listenerText, error)),
                    WallClock::now());
    output->flush();
    return 1;
  }
  Inbox& queue = *inbox.value();
  Receiver receiver(queue, socket, listenerText);
  {
    // The threads use the queue, `stop` and `deadline` by reference, so those are declared outside
    // this block, whose end joins both threads.
    auto seeking = Thread::start([&] { seek(queue, options.route, stop, deadline); });
    if (!seeking.ok()) {
      const std::string remote = endpointText(Address::ipv4(broadcastAddress, probePort));
      queue.putNow([&](Batch& batch) {
        batch.addFailure(
            WallClock::now(),
            Failure::of(FailureKind::dial, failureText("dial", remote, seeking.error())));
      });
    }
    auto receiving = Thread::start([&] { receiver.run(stop); });
    if (!receiving.ok()) {
      // Unlike the probe thread's failure above, this one is of kind `receive`, so delivering it
      // ends the run with status 1.
      queue.putNow([&](Batch& batch) {
        batch.addFailure(WallClock::now(),
                         Failure::of(FailureKind::receive,
                                     failureText("read", listenerText, receiving.error())));
      });
    }

    Batch batch;
    // The order is fixed, as the loop reads the slots by index: inbox, signals, keyboard. poll
    // skips a negative descriptor and leaves its `revents` 0, so an absent source needs no special
    // case.
    std::array<pollfd, 3> ready{{{queue.ready().get(), POLLIN, 0},
                                 {signals.fd().get(), POLLIN, 0},
                                 {output->inputFd(), POLLIN, 0}}};
    while (!run.ended()) {
      const int count = ::poll(ready.data(), ready.size(), waitMs(deadline, output->nextRedraw()));
      if (count < 0 && errno != EINTR) {
        break;
      }
      if (ready[0].revents != 0) {
        queue.take(batch);
        run.deliver(batch);
      }
      if (ready[1].revents != 0) {
        for (int number = signals.next(); number != 0; number = signals.next()) {
          if (number == SIGWINCH) {
            output->resized();
          } else {
            run.end(number == SIGINT ? EndReason::interrupt : EndReason::terminate);
          }
        }
      }
      if (ready[2].revents != 0 && !output->readInput()) {
        run.end(EndReason::quit);
      }
      // Reads the clock on each turn instead of relying on poll timing out, so a steady stream of
      // answers can't carry the run past its deadline.
      if (deadline && SteadyClock::now() >= *deadline) {
        run.end(EndReason::timeout);
      }
      if (const auto redraw = output->nextRedraw(); redraw && SteadyClock::now() >= *redraw) {
        output->redraw(run.totals(), run.roster());
      }
    }

    // Must come before the block ends, or the joins there would wait on threads that were never
    // told to stop.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop.get(), &one, sizeof one);
    queue.close();
  }
  // Both threads have been joined: what they handed over last is all there is.
  receiver.reportDrops();
  // After a timeout or signal these events are still shown and counted, so a first answer found
  // here turns `exitNoAnswer` into 0. After a limit or failure, `deliver` skips them.
  Batch last;
  queue.take(last);
  run.deliver(last);
  run.totals().ended = WallClock::now();
  output->finished(run.totals(), run.roster());
  return exitStatus(run.totals(), options);
}

}  // namespace ds
