// bench-batch-reader: device-search minus formatting and writing, as the limit to measure against.
// The same listener (openListener), receiving thread (Receiver) and inbox as the tool; its main
// thread takes each batch and only counts the answers in it, and the answers the host reported
// dropped or that were left unread at the end. On SIGTERM it prints "ANSWERS DROPPED" and leaves.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/fd.hpp"
#include "base/thread.hpp"
#include "net/address.hpp"
#include "net/protocol.hpp"
#include "net/udp.hpp"
#include "search/inbox.hpp"
#include "search/intervals.hpp"
#include "search/receive.hpp"

namespace {

// As many answers may wait as in device-search.
constexpr std::size_t inboxSlots = 16384;

struct Counts {
  unsigned long answers = 0;
  unsigned long dropped = 0;

  void add(const ds::Taken& taken) {
    answers += taken.end - taken.first;
    for (const ds::Note& note : taken.notes) {
      dropped += note.failure.dropped;
    }
  }
};

int fail(const char* what, int error) {
  std::fprintf(stderr, "bench-batch-reader: %s: %s\n", what, std::strerror(error));
  return 1;
}

}  // namespace

int main() {
  // Blocked before the receiving thread starts, so that only the signalfd takes it.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  const ds::Fd signals(::signalfd(-1, &terminate, SFD_CLOEXEC));
  const ds::Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (signals.get() < 0 || stop.get() < 0) {
    return fail("signalfd/eventfd", errno);
  }
  auto listener = ds::openListener(ds::Address::ipv6Any(ds::replyPort));
  if (!listener.ok()) {
    return fail(listener.error().call, listener.error().code);
  }
  auto inbox = ds::Inbox::open(inboxSlots);
  if (!inbox.ok()) {
    return fail(inbox.error().call, inbox.error().code);
  }
  ds::Inbox& queue = *inbox.value();
  ds::Receiver receiver(queue, listener.value(), ds::Address::ipv6Any(ds::replyPort),
                        ds::Intervals{}.idleSpell);
  Counts counts;
  ds::Taken taken;
  {
    auto receiving = ds::Thread::start([&] { receiver.run(stop, std::nullopt); });
    if (!receiving.ok()) {
      return fail(receiving.error().call, receiving.error().code);
    }
    std::array<pollfd, 2> ready{{{queue.ready().get(), POLLIN, 0}, {signals.get(), POLLIN, 0}}};
    for (;;) {
      queue.take(taken);
      counts.add(taken);
      queue.release(taken);
      if (taken.closed && taken.empty()) {
        break;
      }
      if (::poll(ready.data(), ready.size(), taken.empty() ? -1 : 0) < 0 && errno != EINTR) {
        return fail("poll", errno);
      }
      if (ready[1].revents != 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop.get(), &one, sizeof one);
        ready[1].fd = -1;
      }
    }
  }
  std::printf("%lu %lu\n", counts.answers, counts.dropped);
  return 0;
}
