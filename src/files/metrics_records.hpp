// The metrics file (--metrics) of a run: its totals and, per device of this run and of earlier
// runs that are known, whether it answers now, when it last did and how often.
#pragma once

#include <string>
#include <vector>

#include "files/metrics_text.hpp"
#include "output/output.hpp"
#include "search/roster.hpp"

namespace ds {

// With known devices, only those the known file keeps (see keptDevices), so that the series are
// bounded as the file is. The samples view the roster's and the known devices' texts.
struct RunMetrics {
  RunSample run;
  std::vector<DeviceSample> devices;
};
RunMetrics runMetrics(const RunTotals& totals, const Roster& roster,
                      WallClock::time_point forgetBefore = WallClock::time_point::min());

void appendRunMetrics(std::string& out, const RunTotals& totals, const Roster& roster,
                      WallClock::time_point forgetBefore = WallClock::time_point::min());

}  // namespace ds
