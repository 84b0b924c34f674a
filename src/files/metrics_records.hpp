// The metrics file (--metrics) of a run: its totals and, per device of this run and of earlier
// runs that are known, whether it answers now, when it last did and how often.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/metrics_text.hpp"
#include "output/output.hpp"
#include "search/roster.hpp"

namespace ds {

// With known devices, only those the known file keeps (see keptDevices), so that the series are
// bounded as the file is. Each device's sample is made as it is written, and views the roster's
// and the known devices' texts: the samples of many devices never stand in memory at once.
class RunMetrics {
 public:
  RunMetrics(const RunTotals& totals, const Roster& roster,
             WallClock::time_point forgetBefore = WallClock::time_point::min());

  [[nodiscard]] const RunSample& run() const { return run_; }
  [[nodiscard]] std::size_t size() const { return sources_.size(); }
  [[nodiscard]] DeviceSample device(std::size_t at) const;
  // Writes them a sample at a time; this must outlive it.
  [[nodiscard]] MetricsParts parts() const;

 private:
  static constexpr std::uint32_t none = UINT32_MAX;
  // A sample's device: its place in the roster, and among the known devices where it is one.
  struct Source {
    std::uint32_t run = none;
    std::uint32_t known = none;
  };

  const Roster& roster_;
  RunSample run_;
  // What a known device that has not answered yet shows.
  std::optional<bool> unanswered_;
  std::vector<Source> sources_;
};

void appendRunMetrics(std::string& out, const RunTotals& totals, const Roster& roster,
                      WallClock::time_point forgetBefore = WallClock::time_point::min());

}  // namespace ds
