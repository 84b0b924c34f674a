#include "run/discovery.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/thread.hpp"
#include "net/interfaces.hpp"
#include "net/protocol.hpp"
#include "net/udp.hpp"
#include "output/output.hpp"
#include "search/identities.hpp"
#include "search/inbox.hpp"
#include "search/receive.hpp"
#include "search/seek.hpp"
#include "text/endpoint_text.hpp"

namespace ds {
namespace {

// Answers that may wait for a slow output: slots of about 1 KiB each, so about 17 MiB at most.
constexpr std::size_t inboxSlots = 16384;
// Messages are written in groups of this many, so the text built for a large batch stays small.
constexpr std::size_t eventsPerWrite = 32;
// How much less of a shared CPU the writing thread gets than the receiving one (a nice value): a
// slow output then holds answers in the slots rather than starve the socket's reader.
constexpr int writerNiceness = 10;
// And the receiving thread asks for short turns, so that it runs soon after answers come even
// where the writer and whatever reads the output keep its CPU busy: the socket's buffer holds only
// a few milliseconds of a burst for an ordinary user.
constexpr std::chrono::microseconds receiverTurn{100};
// How long the summary waits for names still being looked up.
constexpr std::chrono::milliseconds namesGrace{1000};

// The reply port, open or not, and the endpoint it was opened on.
struct ReplyPort {
  Result<Fd> socket;
  Address tried;
};

ReplyPort openReplyPort() {
  Address tried = Address::ipv6Any(replyPort);
  auto socket = openListener(tried);
  if (!socket.ok() && socket.error().code == EAFNOSUPPORT) {
    tried = Address::ipv4Any(replyPort);
    socket = openListener(tried);
  }
  return {std::move(socket), tried};
}

// The signals that end the run, taken as events where the output has a summary to write or a
// terminal to give back; elsewhere they end the process the default way.
constexpr std::array endingSignals{SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR};

// The signals a run takes as events: those that end it, and a change of window size.
class Signals {
 public:
  explicit Signals(bool taken) {
    if (!taken) {
      return;
    }
    sigset_t ending;
    sigemptyset(&ending);
    for (const int number : endingSignals) {
      // One ignored by whoever started the tool, as for a background job in a script, stays so.
      struct sigaction action {};
      if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
        sigaddset(&ending, number);
      }
    }
    ending_ = take(ending);
    sigset_t resize;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    resize_ = take(resize);
  }
  // Readable once a signal that ends the run has come.
  [[nodiscard]] const Fd& ending() const { return ending_; }
  [[nodiscard]] const Fd& resize() const { return resize_; }
  // The signals that have come on `fd`, one at a time; 0 where none is left.
  [[nodiscard]] static int next(const Fd& fd) {
    signalfd_siginfo info{};
    if (::read(fd.get(), &info, sizeof info) != sizeof info) {
      return 0;
    }
    return static_cast<int>(info.ssi_signo);
  }

 private:
  // Blocked before any thread starts, so that every thread inherits the mask. Without a
  // descriptor to read them from, they keep their default action rather than be lost.
  static Fd take(const sigset_t& set) {
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
      return {};
    }
    Fd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (fd.get() < 0) {
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    return fd;
  }

  Fd ending_;
  Fd resize_;
};

class Run {
 public:
  Run(const Options& options, Output& output, const Fd& listener, const Address& local,
      RunFiles* files, std::unique_ptr<Identities> identities)
      : options_(options),
        output_(output),
        names_(listener),
        files_(files),
        roster_(options.goneAfter, files != nullptr ? files->known() : nullptr),
        keepsRoster_(output.keepsRoster() || options.limit.has_value() || files != nullptr),
        // The files name each device's interface, whatever the output shows.
        showsInterface_(output.showsInterface() || files != nullptr),
        local_(local),
        identities_(std::move(identities)) {}

  // Hands what was taken to the output, each note between the answers it came between. Once
  // the run has ended for any reason but its time, answers are counted instead of shown.
  void deliver(Inbox& inbox, const Taken& taken) {
    names_.nextBatch();
    auto note = taken.notes.begin();
    std::size_t written = 0;
    for (std::uint64_t number = taken.first; number < taken.end; ++number) {
      for (; note != taken.notes.end() && note->at <= number; ++note) {
        deliver(*note);
      }
      const AnswerSlot& slot = inbox.answer(number);
      if (!showing()) {
        ++unshown_;
      } else if (slot.tooLong()) {
        tooLong(slot);
      } else {
        answer(slot);
      }
      if (++written % eventsPerWrite == 0) {
        output_.flush();
      }
    }
    for (; note != taken.notes.end(); ++note) {
      deliver(*note);
    }
    output_.flush();
  }

  // Says how many answers were received but not shown, where any were.
  void reportUnshown() {
    if (unshown_ == 0) {
      return;
    }
    failed(Failure::lost(local_, Loss::unshown, unshown_), WallClock::now());
    unshown_ = 0;
    output_.flush();
  }

  void end(EndReason reason) {
    if (totals_.reason == EndReason::running) {
      totals_.reason = reason;
    }
  }
  void endBy(int signal) {
    if (totals_.reason == EndReason::running) {
      totals_.signal = signal;
    }
    end(signal == SIGINT    ? EndReason::interrupt
        : signal == SIGTERM ? EndReason::terminate
                            : EndReason::signal);
  }
  [[nodiscard]] bool ended() const { return totals_.reason != EndReason::running; }
  RunTotals& totals() { return totals_; }
  [[nodiscard]] const Roster* roster() const { return keepsRoster_ ? &roster_ : nullptr; }

  // The run's files, written for the last time; false where one could not be.
  bool saveFiles() {
    const bool saved = files_ == nullptr || files_->finish(totals_, roster_, output_);
    output_.flush();
    return saved;
  }

  // The names found by the end go into the summary; lookups still under way get a moment, no more.
  void nameDevices() {
    if (!identities_ || !options_.resolve || !keepsRoster_) {
      return;
    }
    identities_->settle(namesGrace);
    for (std::size_t at = 0; at < senders_.size(); ++at) {
      if (const std::string_view name = identities_->knownName(senders_[at]); !name.empty()) {
        roster_.name(at, name);
      }
    }
  }

 private:
  // What was received before the deadline is still shown; after any other end it is not.
  [[nodiscard]] bool showing() const {
    return totals_.reason == EndReason::running || totals_.reason == EndReason::timeout;
  }

  static Address senderOf(const AnswerSlot& slot) {
    Address sender;
    sender.size = std::min<socklen_t>(slot.senderSize, slot.sender.size());
    std::memcpy(&sender.storage, slot.sender.data(), sender.size);
    return sender;
  }

  void deliver(const Note& note) {
    switch (note.kind) {
      case Note::Kind::failure:
        failed(note.failure, note.time);
        break;
      case Note::Kind::pass:
        pass(note);
        break;
      case Note::Kind::probe:
        probes(note);
        break;
    }
  }

  void answer(const AnswerSlot& slot) {
    const Address sender = senderOf(slot);
    Answer answer{
        .time = slot.time(),
        .sender = sender,
        .interfaceIndex = slot.interfaceIndex,
        .interface = showsInterface_ ? names_.of(slot.interfaceIndex) : std::string_view{},
        .zone = names_.of(sender.scope()),
        .payload = slot.bytes(),
        .identity = {},
    };
    if (identities_) {
      answer.identity = identities_->of(answer);
    }
    ++totals_.answers;
    DeviceChange change = DeviceChange::none;
    const bool wasFull = roster_.untracked() > 0;
    if (keepsRoster_) {
      change = roster_.record(answer, endpointText(answer.sender, answer.zone));
      if (change == DeviceChange::appeared && options_.resolve) {
        senders_.push_back(answer.sender);
      }
    }
    output_.answer(answer);
    if (!wasFull && roster_.untracked() > 0) {
      output_.failure(Failure::full(local_, roster_.capacity()), answer.time);
    }
    if (change != DeviceChange::none) {
      output_.device(change, roster_.last(), answer.time);
    }
    if (options_.limit && roster_.size() >= *options_.limit) {
      end(EndReason::limit);
    }
  }

  void tooLong(const AnswerSlot& slot) {
    failed(
        Failure::tooLong(local_, {BatchReceiver::receiveCall, EMSGSIZE}, senderOf(slot), slot.size),
        slot.time());
  }

  void failed(const Failure& failure, WallClock::time_point time) {
    if (failure.sender) {
      Failure named = failure;
      named.senderZone = names_.of(failure.sender->scope());
      output_.failure(named, time);
    } else {
      output_.failure(failure, time);
    }
    totals_.dropped += failure.dropped;
    if (failure.kind == FailureKind::receive) {
      end(EndReason::failure);
    }
  }

  void pass(const Note& note) {
    if (!keepsRoster_ || !showing()) {
      return;
    }
    for (const Device* device : roster_.probed()) {
      output_.device(DeviceChange::gone, *device, note.time);
    }
    // The files follow each pass once, when the next begins: a long pass over many targets
    // reports its probes several times a second.
    if (files_ != nullptr) {
      files_->passed(totals_, roster_, output_);
    }
  }

  void probes(const Note& note) {
    totals_.probesSent += note.probesSent;
    totals_.probesSkipped += note.probesSkipped;
    if (keepsRoster_ && note.probesSent == 0 && note.probesSkipped == 0 && showing()) {
      roster_.unprobed();
    }
  }

  const Options& options_;
  Output& output_;
  InterfaceNames names_;
  RunFiles* files_;
  Roster roster_;
  bool keepsRoster_;
  bool showsInterface_;
  // The endpoint the reply port is bound to.
  Address local_;
  RunTotals totals_;
  std::uint64_t unshown_ = 0;
  // Who the senders are, for the outputs that show it.
  std::unique_ptr<Identities> identities_;
  // Each device's sender, in the roster's order, for the names found by the end.
  std::vector<Address> senders_;
};

int exitStatus(const RunTotals& totals, const Options& options, bool writeFailed) {
  switch (totals.reason) {
    case EndReason::failure:
      return 1;
    case EndReason::interrupt:
    case EndReason::terminate:
    case EndReason::signal:
      return 128 + totals.signal;
    case EndReason::quit:
    case EndReason::timeout:
    case EndReason::limit:
    case EndReason::running:
      break;
  }
  // A run whose output was lost, even in part, has not done its work.
  if (writeFailed) {
    return 1;
  }
  if (totals.reason == EndReason::quit) {
    return 0;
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
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

}  // namespace

int discover(const Options& options, const Console& console, Output& output, RunFiles* files) {
  // Before any thread starts, the name resolver's among them.
  const Signals signals(output.keepsRoster() || output.inputFd() >= 0 || files != nullptr);
  if (signals.ending().get() >= 0) {
    console.wakeOn(signals.ending());
  }
  // Ready before the port opens, so that no answer waits on the registry's loading.
  std::unique_ptr<Identities> identities;
  if (options.showsHardware() || options.resolve) {
    identities = std::make_unique<Identities>(options.showsHardware(), options.resolve);
  }
  auto replyPort = openReplyPort();
  if (!replyPort.socket.ok()) {
    output.failure(Failure::listen(replyPort.tried, replyPort.socket.error()), WallClock::now());
    output.flush();
    return 1;
  }
  const Fd& socket = replyPort.socket.value();
  const auto bound = localAddress(socket);
  const Address local = bound.ok() ? bound.value() : replyPort.tried;
  const auto startedAt = SteadyClock::now();
  std::optional<SteadyClock::time_point> deadline;
  if (options.timeout) {
    deadline = startedAt + *options.timeout;
  }
  Run run(options, output, socket, local, files, std::move(identities));
  run.totals().targets = options.route.targets.size();
  run.totals().started = WallClock::now();
  output.started(run.totals().started);

  auto inbox = Inbox::open(inboxSlots);
  const Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!inbox.ok() || stop.get() < 0) {
    const SysError error = inbox.ok() ? SysError{"eventfd", errno} : inbox.error();
    output.failure(Failure::receive(local, error), WallClock::now());
    output.flush();
    return 1;
  }
  Inbox& queue = *inbox.value();
  Receiver receiver(queue, socket, local);
  {
    // The live table has the terminal to itself.
    ProbeRoute route = options.route;
    route.progress = !options.watch && ::isatty(STDERR_FILENO) == 1;
    auto seeking = Thread::start([&] { seek(queue, route, stop, deadline); });
    if (!seeking.ok()) {
      queue.report(Failure::dial(Address::ipv4(broadcastAddress, probePort), seeking.error()));
    }
    auto receiving = Thread::start([&] {
      preferShortTurns(receiverTurn);
      receiver.run(stop, deadline);
    });
    if (!receiving.ok()) {
      queue.report(Failure::receive(local, receiving.error()));
      queue.close();
    }
    // Started after the other threads, which would otherwise inherit it: for this thread alone.
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness + writerNiceness);
    }

    Taken taken;
    std::array<pollfd, 4> ready{{{queue.ready().get(), POLLIN, 0},
                                 {signals.ending().get(), POLLIN, 0},
                                 {output.inputFd(), POLLIN, 0},
                                 {signals.resize().get(), POLLIN, 0}}};
    bool stopping = false;
    const auto stopThreads = [&] {
      if (!stopping) {
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop.get(), &one, sizeof one);
      }
    };
    for (;;) {
      queue.take(taken);
      run.deliver(queue, taken);
      queue.release(taken);
      // The receiving thread has counted what it could not take, and all it took is through.
      if (run.ended() && taken.closed && taken.empty()) {
        break;
      }
      // ready() is signalled only after a take() that found nothing: until then, no waiting.
      const int timeoutMs =
          !taken.empty() ? 0 : waitMs(run.ended() ? std::nullopt : deadline, output.nextRedraw());
      if (::poll(ready.data(), ready.size(), timeoutMs) < 0 && errno != EINTR) {
        break;
      }
      if (ready[1].revents != 0) {
        for (int number = Signals::next(signals.ending()); number != 0;
             number = Signals::next(signals.ending())) {
          run.endBy(number);
        }
      }
      if (ready[3].revents != 0) {
        while (Signals::next(signals.resize()) != 0) {
          output.resized();
        }
      }
      if (ready[2].revents != 0 && !output.readInput()) {
        run.end(EndReason::quit);
      }
      if (deadline && SteadyClock::now() >= *deadline) {
        run.end(EndReason::timeout);
      }
      if (const auto redraw = output.nextRedraw(); redraw && SteadyClock::now() >= *redraw) {
        output.redraw(run.totals(), run.roster());
      }
      if (run.ended()) {
        stopThreads();
      }
    }
    stopThreads();
  }
  // Both threads have been joined: what they handed over last is all there is.
  Taken last;
  queue.take(last);
  run.deliver(queue, last);
  queue.release(last);
  run.reportUnshown();
  run.nameDevices();
  run.totals().ended = WallClock::now();
  run.totals().elapsed = SteadyClock::now() - startedAt;
  const bool saved = run.saveFiles();
  if (!console.failure().ok()) {
    run.totals().writeError = console.failure().error().code;
  }
  output.finished(run.totals(), run.roster());
  return saved ? exitStatus(run.totals(), options, !console.failure().ok()) : 1;
}

}  // namespace ds
