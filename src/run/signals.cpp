#include "run/signals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <csignal>

namespace ds {
namespace {

// The signals that end the run.
constexpr std::array endingSignals{SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR};

// Blocked before any thread starts, so that every thread inherits the mask. Without a descriptor
// to read them from, they keep their default action rather than be lost.
Fd take(const sigset_t& set) {
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    return {};
  }
  Fd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (fd.get() < 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  return fd;
}

}  // namespace

Signals::Signals(bool taken, bool pipe) {
  if (!taken) {
    return;
  }
  sigset_t ending;
  sigemptyset(&ending);
  if (pipe) {
    sigaddset(&ending, SIGPIPE);
  }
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

int Signals::next(const Fd& fd) {
  signalfd_siginfo info{};
  if (::read(fd.get(), &info, sizeof info) != sizeof info) {
    return 0;
  }
  return static_cast<int>(info.ssi_signo);
}

}  // namespace ds
