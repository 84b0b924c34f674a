// The command line: every option, parsed in one place into one plain value, checked before
// anything is opened.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/seek.hpp"

namespace ds {

enum class Format {
  stream,  // the default: every message as it stands, no line break added
  lines,   // one line per message
  json,    // one JSON object per line
};

struct Options {
  Format format = Format::stream;
  bool timestamps = false;
  // A live device table on a terminal; device events elsewhere.
  bool watch = false;
  // Probes a device may miss before it counts as gone.
  unsigned goneAfter = 3;
  std::optional<std::chrono::microseconds> timeout;
  // The run ends once this many devices have answered.
  std::optional<std::size_t> limit;
  ProbeRoute route;
  // The devices of earlier runs, read at start and written back (--known); empty for none.
  std::string knownFile;
  // Known devices not seen for this many days are dropped (--forget-after); 0 keeps them.
  unsigned forgetAfterDays = 30;
  // A Prometheus text file, replaced after every pass of probes (--metrics); empty for none.
  std::string metricsFile;

  // Lines show each sender's hardware address and its maker; JSON and the table always do.
  bool mac = false;
  // Senders' names are looked up through the host's resolver and shown.
  bool resolve = false;

  // Whether an output shows hardware addresses and makers, so that they are looked up at all.
  [[nodiscard]] bool showsHardware() const { return format == Format::json || watch || mac; }

  // Targets as written, and the file of more (- for standard input); resolved into route.targets
  // before the run.
  std::vector<std::string> targets;
  std::optional<std::string> targetFile;

  // A bounded run ends by itself, and its exit status says whether anything answered.
  [[nodiscard]] bool bounded() const { return timeout.has_value() || limit.has_value(); }
  // Files that follow the devices across the run, and so must be written when it ends.
  [[nodiscard]] bool keepsFiles() const { return !knownFile.empty() || !metricsFile.empty(); }
};

struct ParsedCommandLine {
  enum class Action { run, help, version, usageError };
  Action action = Action::run;
  Options options;
  // For a usage error: what was wrong, e.g. "unknown option '--hlep'".
  std::string error;
};

ParsedCommandLine parseCommandLine(std::span<const std::string_view> arguments);

}  // namespace ds
