// The targets of a run: those of the command line and of --target-file, parsed, their names and
// zones resolved, and counted, before anything is opened.
#pragma once

#include <string>

#include "cli/options.hpp"

namespace ds {

// Fills options.route.targets; the one line that says which target is wrong, or empty.
std::string loadTargets(Options& options);

}  // namespace ds
