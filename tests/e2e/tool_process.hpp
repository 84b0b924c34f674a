// A program started inside a lab host, its standard output read back byte for byte.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "child_process.hpp"

namespace ds::e2e {

using namespace std::chrono_literals;

// A non-blocking pipe is what a program gets from a parent that shares a non-blocking descriptor.
enum class OutputTo { pipe, nonBlockingPipe, terminal };

// Standard output to the file at `path`, e.g. /dev/full; nothing of it is read back, but standard
// error is where `readErrors` asks for it.
struct OutputFile {
  std::string path;
  bool readErrors = false;
};

// How a program starts, beyond where its output goes.
struct Launch {
  OutputTo outputTo = OutputTo::pipe;
  // Standard error goes where standard output goes and is read back with it.
  bool errorsToOutput = false;
  // Standard error goes to the file at this path, made anew; empty leaves it as the test's.
  std::string errorsFile{};
  // Standard descriptors it finds closed, e.g. {0, 1} as after `<&- >&-`.
  std::vector<int> closed{};
  std::vector<ResourceLimit> limits{};
  // Files laid over others for the program alone (source, target), e.g. over /etc/hosts.
  std::vector<std::pair<std::string, std::string>> bindMounts{};
};

class ToolProcess {
 public:
  // Starts `argv` (argv[0] is the program's path) in network namespace `host`, standard input
  // from /dev/null and standard output to a pipe or a raw pseudo-terminal.
  ToolProcess(const std::string& host, const std::vector<std::string>& argv, const Launch& launch);
  ToolProcess(const std::string& host, const std::vector<std::string>& argv,
              OutputTo outputTo = OutputTo::pipe)
      : ToolProcess(host, argv, Launch{.outputTo = outputTo}) {}
  ToolProcess(const std::string& host, const std::vector<std::string>& argv,
              const OutputFile& output);
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess();

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Reads output until `done` holds for all read so far or `timeout` passes; returns `done`.
  bool readUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout = 10s);
  // Reads output until `needle` has appeared `times` times.
  bool readUntilContains(const std::string& needle, std::size_t times = 1,
                         std::chrono::milliseconds timeout = 10s);
  // Reads what the program writes within `period`.
  void readFor(std::chrono::milliseconds period);
  [[nodiscard]] const std::string& output() const { return output_; }

  // Closes the reading end, as a reader that goes away.
  void closeOutput() { output_fd_ = Fd(); }

  // Stops the program (SIGSTOP) and returns once all of it has stopped; false where it has ended.
  bool suspend();
  void resume() { signal(SIGCONT); }
  void signal(int number);

  // The wait status once the program has ended within `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 10s);

 private:
  // `errors`, where not -1, becomes standard error.
  void start(const std::string& host, const std::vector<std::string>& argv, const Fd& output,
             const Launch& launch, int errors = -1);

  pid_t pid_ = -1;
  Fd output_fd_;
  std::string output_;
  std::optional<int> status_;
};

// Counts the occurrences of `needle` in `text`.
std::size_t countOf(const std::string& text, const std::string& needle);

}  // namespace ds::e2e
