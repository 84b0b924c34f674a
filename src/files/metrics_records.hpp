// The metrics file (--metrics) of a run: its totals and, per device of this run and of earlier
// runs that are known, whether it answers now, when it last did and how often.
#pragma once

#include <string>

#include "output/output.hpp"
#include "search/roster.hpp"

namespace ds {

void appendRunMetrics(std::string& out, const RunTotals& totals, const Roster& roster);

}  // namespace ds
