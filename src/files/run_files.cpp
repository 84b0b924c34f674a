#include "files/run_files.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>

#include "files/known_file.hpp"
#include "files/metrics_records.hpp"
#include "files/whole_file.hpp"
#include "text/failure_text.hpp"

namespace ds {
namespace {

using namespace std::chrono_literals;

// The longest a crash or a power cut can take from the known file while devices answer.
constexpr auto knownSaveGap = 5s;
// A large file is written less often: writing each file (building it, and waiting for the disk)
// takes at most about this share of the run's time, however slow the disk. Otherwise a pass of
// probes could come before the last one's file is on disk, and the run fall ever further behind
// its passes, its deadline and the answers waiting for it.
constexpr int writeShare = 20;
// A file written as quickly as this is not held back for its cost: at that share, it would be
// written once a pass of probes (2 seconds) anyway.
constexpr auto quickWrite = 100ms;

// Whether a file last written at `at`, which took `took`, is due again after `gap`.
bool due(const std::optional<std::chrono::steady_clock::time_point>& at,
         std::chrono::steady_clock::duration took, std::chrono::steady_clock::duration gap,
         std::chrono::steady_clock::time_point now) {
  const std::chrono::steady_clock::duration paced =
      took < quickWrite ? std::chrono::steady_clock::duration{} : writeShare * took;
  return !at || now - *at >= std::max(gap, paced);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string callText(SysError error) {
  return std::string(error.call) + ": " + errorMessage(error.code);
}

}  // namespace

RunFiles::RunFiles(const Options& options)
    : knownFile_(options.knownFile),
      forgetAfter_(std::chrono::days(options.forgetAfterDays)),
      knownTarget_{options.knownFile},
      metricsTarget_{options.metricsFile} {}

RunFiles::Opened RunFiles::open(const Options& options) {
  Opened opened;
  if (!options.keepsFiles()) {
    return opened;
  }
  std::unique_ptr<RunFiles> files(new RunFiles(options));
  if (!options.knownFile.empty()) {
    const std::string name = "known devices file " + quoted(options.knownFile);
    if (const std::string problem = replaceableProblem(options.knownFile); !problem.empty()) {
      opened.error = "cannot use " + name + ": " + problem;
      return opened;
    }
    // The file itself is replaced by each save, so the lock is on a file of its own beside it.
    auto lock = lockExclusive(options.knownFile + ".lock", options.knownFile);
    if (!lock.ok()) {
      opened.error = lock.error().code == EWOULDBLOCK
                         ? name + " is in use by another run"
                         : "cannot lock " + name + ": " + callText(lock.error());
      return opened;
    }
    files->lock_ = std::move(lock.value());
    // With the lock held no other run is saving: any temporary file of it is a dead save's.
    removeStaleTemporaries(options.knownFile, true);
    auto file = openForReading(options.knownFile);
    if (!file.ok()) {
      opened.error = "cannot read " + name + ": " + callText(file.error());
      return opened;
    }
    if (file.value().kind == OpenedFile::Kind::other) {
      opened.error = "cannot use " + name + ": not a regular file; it is left as it is";
      return opened;
    }
    if (file.value().kind == OpenedFile::Kind::regular) {
      auto read = readKnownFile(file.value().fd, files->forgetBefore());
      if (read.failure) {
        opened.error = "cannot read " + name + ": " + callText(*read.failure);
        return opened;
      }
      if (!read.problem.empty()) {
        opened.error = "cannot use " + name + ": " + read.problem + "; it is left as it is";
        return opened;
      }
      if (read.overBound > 0) {
        opened.warning = name + " holds " + std::to_string(read.overBound + knownCapacity) +
                         " devices, more than the " + std::to_string(knownCapacity) +
                         " kept: the " + std::to_string(read.overBound) +
                         " seen longest ago are dropped";
      }
      files->known_ = std::move(read.devices);
    }
  }
  if (!options.metricsFile.empty()) {
    if (const std::string problem = replaceableProblem(options.metricsFile); !problem.empty()) {
      opened.error = "cannot write metrics file " + quoted(options.metricsFile) + ": " + problem;
      return opened;
    }
    removeStaleTemporaries(options.metricsFile, false);
    const Roster before(options.goneAfter, files->known());
    const RunMetrics metrics(RunTotals{}, before, files->forgetBefore());
    MetricsParts parts = metrics.parts();
    if (auto written = replaceWholeFile(options.metricsFile, std::ref(parts)); !written.ok()) {
      opened.error = "cannot write metrics file " + quoted(options.metricsFile) + ": " +
                     callText(written.error());
      return opened;
    }
  }
  opened.files = std::move(files);
  return opened;
}

void RunFiles::passed(const RunTotals& totals, const Roster& roster, Output& output) {
  if (due(metricsAt_, metricsTook_, {}, std::chrono::steady_clock::now())) {
    writeMetrics(totals, roster, output);
  }
  if (totals.answers != answersAtSave_ &&
      due(savedAt_, saveTook_, knownSaveGap, std::chrono::steady_clock::now())) {
    writeKnown(totals, roster, output);
  }
}

bool RunFiles::finish(const RunTotals& totals, const Roster& roster, Output& output) {
  // Both results are taken before they are combined; a direct && would skip the known file
  // whenever the metrics failed.
  const bool metrics = writeMetrics(totals, roster, output);
  const bool known = writeKnown(totals, roster, output);
  return metrics && known;
}

bool RunFiles::writeMetrics(const RunTotals& totals, const Roster& roster, Output& output) {
  if (metricsTarget_.path.empty()) {
    return true;
  }
  metricsAt_ = std::chrono::steady_clock::now();
  // Written a device at a time: the text of many devices never stands whole in memory.
  const RunMetrics metrics(totals, roster, forgetBefore());
  MetricsParts parts = metrics.parts();
  const bool written = write(metricsTarget_, std::ref(parts), output);
  metricsTook_ = std::chrono::steady_clock::now() - *metricsAt_;
  return written;
}

bool RunFiles::writeKnown(const RunTotals& totals, const Roster& roster, Output& output) {
  if (knownTarget_.path.empty()) {
    return true;
  }
  savedAt_ = std::chrono::steady_clock::now();
  answersAtSave_ = totals.answers;
  // Written a device at a time: a file of many devices never stands whole in memory.
  KnownFileParts parts(roster, forgetBefore());
  const bool written = write(knownTarget_, std::ref(parts), output);
  saveTook_ = std::chrono::steady_clock::now() - *savedAt_;
  return written;
}

WallClock::time_point RunFiles::forgetBefore() const {
  if (forgetAfter_.count() == 0) {
    return WallClock::time_point::min();
  }
  return WallClock::now() - forgetAfter_;
}

bool RunFiles::write(Target& target, const ContentParts& content, Output& output) {
  const auto written = replaceWholeFile(target.path, content);
  if (written.ok()) {
    target.failing = false;
    return true;
  }
  if (!target.failing) {
    target.failing = true;
    output.failure(Failure::save(target.path, written.error()), WallClock::now());
  }
  return false;
}

}  // namespace ds
