// How often a run does what it does by itself. The tool always runs at these; only the tests' own
// build of it shortens them, so that what a test waits for comes sooner.
#pragma once

#include <chrono>

#include "net/protocol.hpp"

namespace ds {

struct Intervals {
  // From the start of one pass of probes to the start of the next.
  std::chrono::milliseconds probe = probeInterval;
  // How long the answer slots must all stay free before their memory goes back to the host: long
  // enough that bursts a few seconds apart find them warm.
  std::chrono::milliseconds idleSpell{3000};
};

}  // namespace ds
