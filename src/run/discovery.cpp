#include "run/discovery.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "base/deadline.hpp"
#include "base/thread.hpp"
#include "net/frame_sources.hpp"
#include "net/interface_networks.hpp"
#include "net/interfaces.hpp"
#include "net/protocol.hpp"
#include "net/udp.hpp"
#include "run/run.hpp"
#include "run/signals.hpp"
#include "search/identities.hpp"
#include "search/inbox.hpp"
#include "search/receive.hpp"
#include "search/seek.hpp"

namespace ds {
namespace {

// Answers that may wait for a slow output: slots of about 1 KiB each, so about 17 MiB at most.
constexpr std::size_t inboxSlots = 16384;
// How much less of a shared CPU the writing thread gets than the receiving one (a nice value): a
// slow output then holds answers in the slots rather than starve the socket's reader.
constexpr int writerNiceness = 10;
// And the receiving thread asks for short turns, so that it runs soon after answers come even
// where the writer and whatever reads the output keep its CPU busy: the socket's buffer holds only
// a few milliseconds of a burst for an ordinary user.
constexpr std::chrono::microseconds receiverTurn{100};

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

// The errno of the first write to the output that failed; 0 where none did.
int writeError(const Console& console) {
  if (console.failure().ok()) {
    return 0;
  }
  return console.failure().error().code != 0 ? console.failure().error().code : EIO;
}

// Gives the thread that calls it a smaller share of a busy CPU. Called after the other threads
// have started, which would otherwise inherit it.
void yieldToReceiver() {
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness + writerNiceness);
  }
}

}  // namespace

int discover(const Options& options, const Console& console, Output& output, RunFiles* files,
             const Intervals& intervals) {
  // Before any thread starts, the name resolver's among them.
  const Signals signals(output.keepsRoster() || output.inputFd() >= 0 || files != nullptr,
                        files != nullptr);
  if (signals.ending().get() >= 0) {
    console.wakeOn(signals.ending());
  }
  RunParts parts;
  parts.files = files;
  // Ready before the port opens, so that no answer waits on the registry's loading.
  if (options.showsHardware() || options.resolve) {
    parts.identities =
        std::make_unique<Identities>(options.showsHardware(), options.resolve, rosterCapacity);
  }
  // The senders' own frames, where the host lets the tool read them, for their hardware addresses.
  std::optional<FrameSources> frames;
  if (options.showsHardware()) {
    frames.emplace(options.route.interfaces);
    if (frames->watching()) {
      parts.identities->readFrames(*frames);
    }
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
  InterfaceNames interfaceNames(socket);
  parts.interfaceNames = &interfaceNames;
  // Only the outputs that can show it, and the files, look at the interfaces' networks.
  std::optional<InterfaceNetworks> networks;
  if (options.showsHardware() || files != nullptr) {
    parts.networks = &networks.emplace();
  }
  const RunClock clock;
  Run run(options, output, local, std::move(parts), clock);
  run.start();
  const auto deadline = run.deadline();

  auto inbox = Inbox::open(inboxSlots);
  const Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!inbox.ok() || stop.get() < 0) {
    const SysError error = inbox.ok() ? SysError{"eventfd", errno} : inbox.error();
    output.failure(Failure::receive(local, error), WallClock::now());
    output.flush();
    return 1;
  }
  Inbox& queue = *inbox.value();
  Receiver receiver(queue, socket, local, intervals.idleSpell);
  // The writer yields the CPU to the receiver while the run lasts (see yieldToReceiver), and on a
  // busy host a thread of that share could take many seconds over the last writes of a large
  // known file and metrics. A thread started before it yields, which keeps the process's share,
  // ends the run instead, once told to.
  const Fd finishing(::eventfd(0, EFD_CLOEXEC));
  int status = 1;
  std::optional<Thread> finisher;
  {
    // The live table has the terminal to itself.
    ProbeRoute route = options.route;
    route.progress = !options.watch && ::isatty(STDERR_FILENO) == 1;
    auto seeking = Thread::start([&] { seek(queue, route, stop, deadline, intervals.probe); });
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
    std::optional<Thread> framing;
    if (frames && frames->watching()) {
      // Its frames are not urgent: it keeps the turns it is given, and looks in gathered batches.
      if (auto started = Thread::start([&] { frames->run(stop); }); started.ok()) {
        framing.emplace(std::move(started.value()));
      }
    }
    if (files != nullptr && finishing.get() >= 0) {
      auto started = Thread::start([&] {
        std::uint64_t go = 0;
        while (::read(finishing.get(), &go, sizeof go) < 0 && errno == EINTR) {
        }
        status = run.finish(writeError(console));
      });
      if (started.ok()) {
        finisher.emplace(std::move(started.value()));
      }
    }
    yieldToReceiver();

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
          !taken.empty() ? 0 : pollMs(earlier(run.deadline(), output.nextRedraw()));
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
      run.checkDeadline();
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
  if (!finisher) {
    return run.finish(writeError(console));
  }
  // A counter at 0 always takes 1.
  const std::uint64_t go = 1;
  [[maybe_unused]] const ssize_t written = ::write(finishing.get(), &go, sizeof go);
  finisher.reset();
  return status;
}

}  // namespace ds
