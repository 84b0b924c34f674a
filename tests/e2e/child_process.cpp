#include "child_process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "base/fd.hpp"

namespace ds::e2e {

pid_t startChild(const std::vector<std::string>& argv, const ChildSetup& setup) {
  // Everything that allocates is done before fork: a child of a threaded test may call only
  // async-signal-safe functions.
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  args.reserve(copies.size() + 1);
  for (std::string& arg : copies) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  if (setup.networkNamespace >= 0 && ::setns(setup.networkNamespace, CLONE_NEWNET) != 0) {
    ::_exit(126);
  }
  if (!setup.bindMounts.empty() &&
      (::unshare(CLONE_NEWNS) != 0 ||
       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
    ::_exit(126);
  }
  for (const auto& [source, target] : setup.bindMounts) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(126);
    }
  }
  for (const ResourceLimit& limit : setup.limits) {
    const rlimit value{.rlim_cur = limit.value, .rlim_max = limit.value};
    if (::setrlimit(limit.resource, &value) != 0) {
      ::_exit(126);
    }
  }
  // Only the copies in 0, 1 and 2 reach the program: the sources are close-on-exec. The closed
  // places are closed last, once no source can be among them.
  for (int target = 0; target < 3; ++target) {
    const int source = setup.standard.at(static_cast<std::size_t>(target));
    if (source < 0) {
      continue;
    }
    if (source == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(source, target) < 0) {
      ::_exit(126);
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (setup.standard.at(static_cast<std::size_t>(target)) < 0) {
      ::close(target);
    }
  }
  // Nor does it get what the test itself inherited without close-on-exec.
  ::close_range(3, ~0U, 0);
  // Every signal at its default action and none blocked, as a program typed at a terminal starts,
  // whatever the test was started with (in the background of a script, SIGINT ignored): a test
  // that wants a signal ignored says so itself.
  for (int number = 1; number < NSIG; ++number) {
    ::sigaction(number, &defaultAction, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

int runToEnd(const std::vector<std::string>& argv) {
  const Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull.get() < 0) {
    return -1;
  }
  ChildSetup setup;
  setup.standard[0] = devNull.get();
  const pid_t pid = startChild(argv, setup);
  if (pid < 0) {
    return -1;
  }
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = directory;
    candidate.append("/").append(name);
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace ds::e2e
