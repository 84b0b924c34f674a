// The search as a whole: open the reply port, announce, probe, and hand every answer to the output
// chosen at start until the run ends.
#pragma once

#include "base/console.hpp"
#include "cli/options.hpp"
#include "files/run_files.hpp"
#include "output/output.hpp"
#include "search/intervals.hpp"

namespace ds {

// Runs until a receive fails, the run's bound is reached, or, for outputs that keep a summary or a
// screen and for runs that keep `files` (none where the options name none), until interrupted;
// returns the exit status.
int discover(const Options& options, const Console& console, Output& output, RunFiles* files,
             const Intervals& intervals);

}  // namespace ds
