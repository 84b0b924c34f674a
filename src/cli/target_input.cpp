#include "cli/target_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/fd.hpp"
#include "net/names.hpp"
#include "text/failure_text.hpp"

namespace ds {
namespace {

// Built by appending: GCC 12's optimiser warns falsely about "'" + std::string(text).
std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

// The whole of `path`, "-" for standard input; false, with the reason, where it can't be read.
bool readAll(const std::string& path, std::string& text, std::string& error) {
  Fd opened;
  int descriptor = STDIN_FILENO;
  if (path != "-") {
    opened = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    descriptor = opened.get();
  }
  if (descriptor < 0) {
    error = errorMessage(errno);
    return false;
  }
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(descriptor, chunk.data(), chunk.size());
    if (n > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      error = errorMessage(errno);
      return false;
    }
  }
}

class Loader {
 public:
  explicit Loader(TargetSet& set) : set_(set) {}

  // Adds the target `text`; `where` says where it was written, for the error.
  bool add(std::string_view text, const std::string& where) {
    if (++listed_ > mostTargetAddresses) {
      return fail("more than 1048576 targets");
    }
    const ParsedTarget parsed = parseTarget(text);
    if (!parsed.ok()) {
      return fail("target " + quoted(text) + where + ": " + parsed.error);
    }
    const Target& target = parsed.target;
    if (target.kind == Target::Kind::name) {
      const ResolvedName resolved = resolveName(target.name);
      if (!resolved.error.empty()) {
        return fail("target " + quoted(text) + where + ": " + resolved.error);
      }
      for (const Address& address : resolved.addresses) {
        set_.add(address);
      }
      return true;
    }
    unsigned scope = 0;
    if (!target.zone.empty()) {
      // The address parser knows zones by interface name and by number.
      const auto zoned = Address::parse(text, 0);
      if (!zoned) {
        return fail("target " + quoted(text) + where + ": no interface named " +
                    quoted(target.zone));
      }
      scope = zoned->scope();
    }
    set_.add(target, scope);
    return true;
  }

  bool fail(std::string error) {
    error_ = std::move(error);
    return false;
  }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  TargetSet& set_;
  std::uint64_t listed_ = 0;
  std::string error_;
};

// One target a line; '#' starts a comment; blanks around a target and blank lines are left out.
bool addLines(Loader& loader, const std::string& text, const std::string& file) {
  const std::string shownFile = file == "-" ? "standard input" : quoted(file);
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    ++number;
    line = line.substr(0, line.find('#'));
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
      continue;
    }
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    const std::string where = " (" + shownFile + " line " + std::to_string(number) + ")";
    if (line.find_first_of(" \t") != std::string_view::npos) {
      return loader.fail("target " + quoted(line) + where + ": one target a line");
    }
    if (!loader.add(line, where)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string loadTargets(Options& options) {
  TargetSet& set = options.route.targets;
  Loader loader(set);
  for (const std::string& text : options.targets) {
    if (!loader.add(text, "")) {
      return loader.error();
    }
  }
  if (options.targetFile) {
    std::string text;
    std::string error;
    if (!readAll(*options.targetFile, text, error)) {
      return "option --target-file " + quoted(*options.targetFile) + ": " + error;
    }
    if (!addLines(loader, text, *options.targetFile)) {
      return loader.error();
    }
    if (set.empty()) {
      return "option --target-file " + quoted(*options.targetFile) + ": no target in it";
    }
  }
  set.merge();
  if (const std::uint64_t count = set.size(); count > mostTargetAddresses) {
    return "targets: " + std::to_string(count) + " addresses, more than the 1048576 one run probes";
  }
  return {};
}

}  // namespace ds
