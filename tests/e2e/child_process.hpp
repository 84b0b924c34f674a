// Programs the tests start: fork and exec with an argument vector, never through a shell, so that
// no name or path is ever split or expanded.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace ds::e2e {

// A limit the program starts under, as setrlimit takes it (soft and hard alike).
struct ResourceLimit {
  int resource = 0;
  rlim_t value = 0;
};

struct ChildSetup {
  // A network namespace file (/run/netns/NAME) open here, which the program runs in; -1 keeps the
  // test's own, only for programs that send nothing, such as ip and lab/lab.
  int networkNamespace = -1;
  // The descriptors that become its standard input, output and error; -1 leaves one closed.
  std::array<int, 3> standard{0, 1, 2};
  std::vector<ResourceLimit> limits;
  // Files laid over others (source, target) in a mount namespace of the program's own, e.g. a
  // hosts file of the test's over /etc/hosts; the test's own files stay as they are.
  std::vector<std::pair<std::string, std::string>> bindMounts;
};

// Starts `argv` (argv[0] is the program's path); its process id, or -1 where fork failed. A
// program that could not be set up ends with status 126, one that could not be run with 127.
pid_t startChild(const std::vector<std::string>& argv, const ChildSetup& setup);

// Runs `argv` in the test's namespace to its end, standard input from /dev/null; its exit status,
// or -1 where it could not run or was killed.
int runToEnd(const std::vector<std::string>& argv);

// The path of program `name` on PATH; empty where there is none.
std::string programOnPath(const std::string& name);

}  // namespace ds::e2e
