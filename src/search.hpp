// The search: open the reply port, announce, start probing, then show every answer as it arrives.
#pragma once

#include "console.hpp"

namespace ds {

// Runs until a receive fails; returns the exit status. Answers too long for the buffer are
// reported and skipped, so no sender can end a search.
int search(Console& console);

}  // namespace ds
