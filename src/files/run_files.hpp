// The files a run keeps beside its output: the devices of earlier runs (--known), locked for the
// whole run, read at start and written back, and the metrics file (--metrics) for node_exporter.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "cli/options.hpp"
#include "files/whole_file.hpp"
#include "output/output.hpp"
#include "search/known_devices.hpp"
#include "search/roster.hpp"

namespace ds {

class RunFiles {
 public:
  struct Opened {
    std::unique_ptr<RunFiles> files;
    // Why the run can't start, for standard error; empty where it can.
    std::string error;
    // What standard error should say of a run that starts all the same; empty for nothing.
    std::string warning;
  };
  // Takes the known file's lock, reads the file and writes a first metrics file, before anything
  // is sent. A file that is in use, damaged or not the tool's is refused and left untouched.
  static Opened open(const Options& options);

  // None without --known; it lives as long as this. A run's roster marks those that answer.
  [[nodiscard]] const KnownDevices* known() const { return knownFile_.empty() ? nullptr : &known_; }
  [[nodiscard]] KnownDevices* known() { return knownFile_.empty() ? nullptr : &known_; }

  // After each pass of probes: the metrics, and the known devices every few seconds while they
  // change; a large file less often, as its writing takes longer. A failure is told to `output`
  // once, until that file can be written again.
  void passed(const RunTotals& totals, const Roster& roster, Output& output);
  // When the run ends: both files; false where one could not be written.
  bool finish(const RunTotals& totals, const Roster& roster, Output& output);

 private:
  explicit RunFiles(const Options& options);

  struct Target {
    std::string path;
    bool failing = false;
  };
  // Writes `content` in place of the target's file; false where that failed.
  static bool write(Target& target, const ContentParts& content, Output& output);
  // Known devices last seen before this are forgotten.
  [[nodiscard]] WallClock::time_point forgetBefore() const;
  bool writeMetrics(const RunTotals& totals, const Roster& roster, Output& output);
  bool writeKnown(const RunTotals& totals, const Roster& roster, Output& output);

  std::string knownFile_;
  std::chrono::seconds forgetAfter_;
  Fd lock_;
  KnownDevices known_;
  Target knownTarget_;
  Target metricsTarget_;
  std::optional<std::chrono::steady_clock::time_point> savedAt_;
  std::uint64_t answersAtSave_ = 0;
  std::chrono::steady_clock::duration saveTook_{};
  std::optional<std::chrono::steady_clock::time_point> metricsAt_;
  std::chrono::steady_clock::duration metricsTook_{};
};

}  // namespace ds
