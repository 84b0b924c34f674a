#include "cli/target_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <unordered_set>

#include "base/deadline.hpp"
#include "base/fd.hpp"
#include "net/names.hpp"
#include "text/failure_text.hpp"
#include "text/terminal_text.hpp"

namespace ds {
namespace {

// The longest line of a target file: a target and its comment fit many times over, and a file
// with no line breaks at all (a device, a mistake) is refused rather than held whole.
constexpr std::size_t longestLine = 65536;

std::string tooLong(std::size_t number) {
  return "line " + std::to_string(number) + " is longer than " + std::to_string(longestLine) +
         " bytes";
}

// Called with each line and its number; false to stop reading.
using LineTaker = std::function<bool(std::string_view line, std::size_t number)>;

// Hands each line of `path` ("-": standard input) to `take` as it is read, the last one even
// without its line break. Waits for more no later than `deadline`, so that a pipe or FIFO that
// nobody writes to can't hold a bounded run; without one it waits as long as any filter waits for
// its input. The reason it could not be read to its end, or empty.
std::string readLines(const std::string& path, Deadline deadline, const LineTaker& take) {
  Fd opened;
  int descriptor = STDIN_FILENO;
  if (path != "-") {
    // Without blocking: a FIFO would otherwise hold the open until a writer comes.
    opened = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    descriptor = opened.get();
    if (descriptor < 0) {
      return errorMessage(errno);
    }
  }
  std::string line;
  std::size_t number = 0;
  std::array<char, 65536> chunk{};
  for (;;) {
    pollfd ready{descriptor, POLLIN, 0};
    const int polled = ::poll(&ready, 1, pollMs(deadline));
    if (polled < 0 && errno != EINTR) {
      return errorMessage(errno);
    }
    if (polled == 0 && deadline && SteadyClock::now() >= *deadline) {
      return "not read to its end within the run's time (-t)";
    }
    if (polled <= 0) {
      continue;
    }
    const ssize_t n = ::read(descriptor, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return errorMessage(errno);
    }
    std::string_view got(chunk.data(), static_cast<std::size_t>(n));
    for (std::size_t end = got.find('\n'); end != std::string_view::npos; end = got.find('\n')) {
      line.append(got.substr(0, end));
      got.remove_prefix(end + 1);
      if (line.size() > longestLine) {
        return tooLong(number + 1);
      }
      if (!take(line, ++number)) {
        return {};
      }
      line.clear();
    }
    if (line.size() + got.size() > longestLine) {
      return tooLong(number + 1);
    }
    line.append(got);
    if (n == 0) {
      if (!line.empty()) {
        take(line, ++number);
      }
      return {};
    }
  }
}

// A name listed, to be resolved with the others once every target has been read.
struct ListedName {
  std::string name;
  std::string where;
};

class Loader {
 public:
  explicit Loader(TargetSet& set) : set_(set) {}

  // Adds the target `text`; `where` says where it was written, for the error.
  bool add(std::string_view text, const std::string& where) {
    const ParsedTarget parsed = parseTarget(text);
    if (!parsed.ok()) {
      return fail("target " + quotedForTerminal(text) + where + ": " + parsed.error);
    }
    ++listed_;
    const Target& target = parsed.target;
    if (target.kind == Target::Kind::name) {
      if (seen_.insert(target.name).second) {
        names_.push_back({target.name, where});
      }
      return true;
    }
    unsigned scope = 0;
    if (!target.zone.empty()) {
      // The address parser knows zones by interface name and by number.
      const auto zoned = Address::parse(text, 0);
      if (!zoned) {
        return fail("target " + quotedForTerminal(text) + where + ": no interface named " +
                    quotedForTerminal(target.zone));
      }
      scope = zoned->scope();
    }
    set_.add(target, scope);
    if (set_.countedAtLeast() > mostTargetAddresses) {
      // Known before the list has all been read, and so not counted to its end.
      return fail("targets: more than the 1048576 addresses one run probes");
    }
    return true;
  }

  bool fail(std::string error) {
    error_ = std::move(error);
    return false;
  }
  [[nodiscard]] bool failed() const { return !error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] std::uint64_t listed() const { return listed_; }
  [[nodiscard]] const std::vector<ListedName>& names() const { return names_; }

 private:
  TargetSet& set_;
  std::uint64_t listed_ = 0;
  std::vector<ListedName> names_;
  std::unordered_set<std::string> seen_;
  std::string error_;
};

// One target a line; '#' starts a comment; blanks around a target and blank lines are left out.
bool addLine(Loader& loader, std::string_view line, std::size_t number,
             const std::string& shownFile) {
  line = line.substr(0, line.find('#'));
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return true;
  }
  line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
  const std::string where = " (" + shownFile + " line " + std::to_string(number) + ")";
  if (line.find_first_of(" \t") != std::string_view::npos) {
    return loader.fail("target " + quotedForTerminal(line) + where + ": one target a line");
  }
  return loader.add(line, where);
}

LoadedTargets failure(std::string message) { return {{std::move(message)}, true}; }

// Resolves the names listed, adding their addresses; a name that resolves to nothing is said and
// left out. Returns what is to be said of them.
std::vector<std::string> resolveListed(const std::vector<ListedName>& listed, TargetSet& set,
                                       Deadline deadline) {
  std::vector<std::string> names;
  names.reserve(listed.size());
  for (const ListedName& name : listed) {
    names.push_back(name.name);
  }
  const std::vector<ResolvedName> resolved = resolveNames(names, deadline);
  std::vector<std::string> messages;
  for (std::size_t at = 0; at < listed.size(); ++at) {
    if (!resolved[at].error.empty()) {
      messages.push_back("target " + quotedForTerminal(listed[at].name) + listed[at].where + ": " +
                         resolved[at].error);
      set.addUnresolved(listed[at].name);
    }
    for (const Address& address : resolved[at].addresses) {
      set.add(address);
    }
  }
  return messages;
}

LoadedTargets load(Options& options, Deadline deadline) {
  TargetSet& set = options.route.targets;
  Loader loader(set);
  for (const std::string& text : options.targets) {
    if (!loader.add(text, "")) {
      return failure(loader.error());
    }
  }
  if (options.targetFile) {
    const std::string& file = *options.targetFile;
    const std::string shownFile = file == "-" ? "standard input" : quotedForTerminal(file);
    const std::uint64_t before = loader.listed();
    const std::string error = readLines(file, deadline, [&](std::string_view line, std::size_t n) {
      return addLine(loader, line, n, shownFile);
    });
    if (loader.failed()) {
      return failure(loader.error());
    }
    if (!error.empty()) {
      return failure("option --target-file " + quotedForTerminal(file) + ": " + error);
    }
    if (loader.listed() == before) {
      return failure("option --target-file " + quotedForTerminal(file) + ": no target in it");
    }
  }
  // Every target is right before any name is looked up: a mistake costs no wait. The names get
  // half the time that is left, so that those that resolve are still probed when others never do.
  LoadedTargets loaded;
  if (!loader.names().empty()) {
    Deadline namesDeadline;
    if (deadline) {
      const SteadyClock::time_point now = SteadyClock::now();
      namesDeadline = now + std::max(*deadline - now, SteadyClock::duration{0}) / 2;
    }
    loaded.messages = resolveListed(loader.names(), set, namesDeadline);
  }
  set.merge();
  if (const std::uint64_t count = set.size(); count > mostTargetAddresses) {
    return failure("targets: " + std::to_string(count) +
                   " addresses, more than the 1048576 one run probes");
  }
  // A name that is skipped says so, unless nothing is left to probe.
  loaded.fatal = set.empty();
  if (!loaded.fatal) {
    for (std::string& message : loaded.messages) {
      message += " (skipped)";
    }
  }
  return loaded;
}

}  // namespace

LoadedTargets loadTargets(Options& options) {
  const SteadyClock::time_point started = SteadyClock::now();
  Deadline deadline;
  if (options.timeout) {
    deadline = started + *options.timeout;
  }
  LoadedTargets loaded = load(options, deadline);
  if (options.timeout) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - started);
    options.timeout = std::max(*options.timeout - spent, std::chrono::microseconds{0});
  }
  return loaded;
}

}  // namespace ds
