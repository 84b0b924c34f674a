// The metrics file (--metrics) of a run: its totals and, per device of this run and of earlier
// runs that are known, whether it answers now, when it last did and how often.
#pragma once

#include <string>

#include "output/output.hpp"
#include "search/roster.hpp"

namespace ds {

// With known devices, only those the known file keeps (see keptDevices), so that the series are
// bounded as the file is.
void appendRunMetrics(std::string& out, const RunTotals& totals, const Roster& roster,
                      WallClock::time_point forgetBefore = WallClock::time_point::min());

}  // namespace ds
