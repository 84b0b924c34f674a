// The probing task: broadcasts the probe every probeInterval for as long as the process runs.
#pragma once

#include "console.hpp"

namespace ds {

// Opens the probe socket and probes without end, reporting failed opens and sends on `console`.
// After a failed open there is nothing to send on, so it returns.
void seek(Console& console);

// Runs seek() on a thread of its own that is never joined; returns at once.
void startSeek(Console& console);

}  // namespace ds
