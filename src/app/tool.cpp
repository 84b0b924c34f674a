#include "app/tool.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "app/output_choice.hpp"
#include "base/console.hpp"
#include "base/deadline.hpp"
#include "cli/options.hpp"
#include "cli/target_input.hpp"
#include "cli/usage.hpp"
#include "net/interfaces.hpp"
#include "run/discovery.hpp"
#include "text/terminal_text.hpp"

namespace ds {
namespace {

// A socket made while standard input, output or error is closed would take its number, and every
// message meant for the terminal would go out on it. /dev/null holds those places instead.
bool standardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      return false;
    }
  }
  return true;
}

// Memory can run out anywhere, in any thread, under a tight limit (ulimit -v): the run then ends
// with a message and status 1 instead of an abort. Only async-signal-safe calls: another thread
// may be anywhere.
void outOfMemory() {
  constexpr std::string_view message = "device-search: out of memory\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(1);
}

void usageError(std::string_view message) {
  std::fprintf(stderr, "device-search: %.*s\nTry 'device-search --help' for more information.\n",
               static_cast<int>(message.size()), message.data());
}

// A target that can't be probed, or that is skipped, is named on one line: help would not say
// more about it.
void targetError(std::string_view message) {
  std::fprintf(stderr, "device-search: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace

int runTool(int argc, char* argv[], const Intervals& intervals) {
  if (!standardDescriptorsOpen()) {
    return 1;
  }
  std::set_new_handler(outOfMemory);
  // A stopped reader must end the tool as it ends any filter, whatever the parent left us.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
  // Large blocks, such as the answers a burst leaves waiting, go back to the host once freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Three threads that rarely allocate at once share one arena rather than each making its own.
  mallopt(M_ARENA_MAX, 1);

  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto parsed = parseCommandLine(arguments);
  const Console console(STDOUT_FILENO);
  switch (parsed.action) {
    case ParsedCommandLine::Action::help:
      console.write(helpText());
      return 0;
    case ParsedCommandLine::Action::version:
      console.write(versionText());
      return 0;
    case ParsedCommandLine::Action::usageError:
      usageError(parsed.error);
      return 2;
    case ParsedCommandLine::Action::run:
      break;
  }
  if (const std::string unknown = unknownInterface(parsed.options.route.interfaces);
      !unknown.empty()) {
    usageError("no interface named " + quotedForTerminal(unknown));
    return 2;
  }
  if (!parsed.options.targets.empty() || parsed.options.targetFile) {
    const LoadedTargets loaded = loadTargets(parsed.options);
    for (const std::string& message : loaded.messages) {
      targetError(message);
    }
    if (loaded.fatal) {
      return 2;
    }
  }
  // Before anything is sent: a known file that is in use, damaged or another program's ends the
  // run. Reading a large one takes time, which counts against -t as loading the targets does.
  const auto opening = SteadyClock::now();
  const auto files = RunFiles::open(parsed.options);
  if (!files.error.empty()) {
    std::fprintf(stderr, "device-search: %s\n", files.error.c_str());
    return 1;
  }
  if (auto& timeout = parsed.options.timeout) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - opening);
    timeout = std::max(*timeout - spent, std::chrono::microseconds{0});
  }
  if (!files.warning.empty()) {
    std::fprintf(stderr, "device-search: %s\n", files.warning.c_str());
  }
  const auto output = makeOutput(console, parsed.options);
  return discover(parsed.options, console, *output, files.files.get(), intervals);
}

}  // namespace ds
