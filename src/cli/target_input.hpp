// The targets of a run: those of the command line and of --target-file, parsed, their names and
// zones resolved, and counted, before anything is opened.
#pragma once

#include <string>
#include <vector>

#include "cli/options.hpp"

namespace ds {

struct LoadedTargets {
  // Lines for standard error, in the order the targets were listed: a target that is wrong, the
  // file that can't be read, a name that resolved to nothing.
  std::vector<std::string> messages;
  // The run can't go on: a target is wrong, the file can't be read, or no target is left.
  bool fatal = false;
};

// Fills options.route.targets. Every target is parsed before any name is looked up; the names are
// then resolved at once, and one that resolves to nothing is skipped, said once and listed in
// route.targets.unresolved(). Reading the file ends by the run's deadline (-t), and the lookups by
// half the time left after it; the time they took is taken off options.timeout, so that a bounded
// run ends near its deadline whatever it waited on first.
LoadedTargets loadTargets(Options& options);

}  // namespace ds
