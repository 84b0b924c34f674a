/*
 * Runs a program inside a named network namespace, collects what it writes and keeps track of how
 * it ends. The constructors prepare a pipe, terminal or file and pass the child's side to start(),
 * which launches the program and sets pid_; a setup failure returns before that. The reading
 * methods append to output_, so their conditions see everything read since launch, not just the
 * newest part. An exit status can be collected from the system only once, so suspend() and
 * waitExit() keep it in status_, and the other methods check that before they use the pid.
 */
#include "tool_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

namespace ds::e2e {

ToolProcess::ToolProcess(const std::string& host, const std::vector<std::string>& argv,
                         const Launch& launch) {
  // The child's end belongs to this constructor alone: while the parent held a write end open,
  // reading would never reach end of output.
  Fd childEnd;
  if (launch.outputTo == OutputTo::terminal) {
    int master = -1;
    int slave = -1;
    // Raw settings stop the terminal from altering output, such as turning \n into \r\n, so tests
    // can compare exact bytes.
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
      return;
    }
    // openpty takes no close-on-exec option, unlike pipe2 below, so the flag is set on both ends
    // afterwards.
    output_fd_ = Fd(master);
    childEnd = Fd(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  } else {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
      return;
    }
    output_fd_ = Fd(ends[0]);
    childEnd = Fd(ends[1]);
    // Only the write end becomes non-blocking; the flags already set on it are read first and
    // kept.
    if (launch.outputTo == OutputTo::nonBlockingPipe &&
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK) != 0) {
      return;
    }
  }
  start(host, argv, childEnd, launch);
}

ToolProcess::ToolProcess(const std::string& host, const std::vector<std::string>& argv,
                         const OutputFile& output) {
  const Fd file(::open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    return;
  }
  Fd errors;
  // With readErrors, the collected output is the program's standard error, while its standard
  // output goes to the file. Without it there is nothing to read, and readUntil() gives up at once
  // unless its condition already holds.
  if (output.readErrors) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
      return;
    }
    output_fd_ = Fd(ends[0]);
    errors = Fd(ends[1]);
  }
  start(host, argv, file, Launch{}, errors.get());
}

void ToolProcess::start(const std::string& host, const std::vector<std::string>& argv,
                        const Fd& output, const Launch& launch, int errors) {
  const Fd ns(::open(("/run/netns/" + host).c_str(), O_RDONLY | O_CLOEXEC));
  const Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (ns.get() < 0 || devNull.get() < 0) {
    return;
  }
  const Fd errorsFile(
      launch.errorsFile.empty()
          ? -1
          : ::open(launch.errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!launch.errorsFile.empty() && errorsFile.get() < 0) {
    return;
  }
  ChildSetup setup;
  setup.networkNamespace = ns.get();
  // Standard error goes to the first of these that applies: the pipe from the caller, the named
  // file, the program's own output, or the test's standard error.
  setup.standard = {devNull.get(), output.get(),
                    errors >= 0             ? errors
                    : errorsFile.get() >= 0 ? errorsFile.get()
                    : launch.errorsToOutput ? output.get()
                                            : 2};
  // This has to follow the choices above, because -1 replaces whatever descriptor was picked for
  // that number.
  for (const int closed : launch.closed) {
    setup.standard.at(static_cast<std::size_t>(closed)) = -1;
  }
  setup.limits = launch.limits;
  setup.bindMounts = launch.bindMounts;
  pid_ = startChild(argv, setup);
}

ToolProcess::~ToolProcess() {
  // A collected pid may already belong to another process, so it must be neither waited for nor
  // killed.
  if (pid_ <= 0 || status_) {
    return;
  }
  // A program that ended while no test was waiting for it has failed, e.g. on a sanitizer report
  // that came after the test's last look at its output.
  int status = 0;
  // WNOHANG returns 0 while the program still runs, which is the normal case here. It is then
  // killed, which works even on a suspended program, and waited for so that no zombie remains.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    ADD_FAILURE() << "the program ended by itself with wait status " << status;
    return;
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

bool ToolProcess::readUntil(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before any reading, so output collected earlier can satisfy it even
  // with a zero timeout.
  while (!done(output_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || output_fd_.get() < 0) {
      return false;
    }
    pollfd ready{.fd = output_fd_.get(), .events = POLLIN, .revents = 0};
    // A timeout or an interrupting signal leads back to the top, where the time left is worked out
    // anew, so retries never extend the deadline.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    std::array<char, 65536> chunk{};
    const ssize_t n = ::read(output_fd_.get(), chunk.data(), chunk.size());
    if (n > 0) {
      output_.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // End of output; for a terminal, EIO once the program has gone.
      return done(output_);
    }
  }
  return true;
}

bool ToolProcess::readUntilContains(const std::string& needle, std::size_t times,
                                    std::chrono::milliseconds timeout) {
  return readUntil([&](const std::string& out) { return countOf(out, needle) >= times; }, timeout);
}

void ToolProcess::readFor(std::chrono::milliseconds period) {
  // A condition that is never met makes readUntil() collect for the whole period, or until the
  // output ends.
  readUntil([](const std::string&) { return false; }, period);
}

bool ToolProcess::suspend() {
  if (pid_ <= 0 || status_ || ::kill(pid_, SIGSTOP) != 0) {
    return false;
  }
  int status = 0;
  pid_t waited = -1;
  // kill() returns before the program has necessarily stopped. WUNTRACED makes waitpid report the
  // stop, so after a true result whatever is sent stays queued until the program is resumed.
  do {
    waited = ::waitpid(pid_, &status, WUNTRACED);
  } while (waited < 0 && errno == EINTR);
  // The program ended instead of stopping, and this wait has consumed its status, so it is kept
  // for waitExit() and the destructor.
  if (waited == pid_ && !WIFSTOPPED(status)) {
    status_ = status;
  }
  return waited == pid_ && WIFSTOPPED(status);
}

void ToolProcess::signal(int number) {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, number);
  }
}

std::optional<int> ToolProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The status is checked at least once, even with a zero timeout. Output is not read meanwhile,
  // so a program blocked on a full pipe will not end during this wait.
  while (!status_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return status_;
}

std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // The search resumes after the whole match, so matches never overlap: "aa" counts twice in
  // "aaaa", at 0 and 2.
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace ds::e2e
