// Watching devices (-w): a live table on a terminal, device events as lines or JSON elsewhere.
#pragma once

#include <memory>

#include "base/console.hpp"
#include "cli/options.hpp"
#include "output/output.hpp"

namespace ds {

// The live table; none where the terminal can't be taken over.
std::unique_ptr<Output> makeWatchOutput(const Console& console, const Options& options);
// A line or a JSON record for each device event.
std::unique_ptr<Output> makeEventOutput(const Console& console, const Options& options);

}  // namespace ds
