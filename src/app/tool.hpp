// The whole program, from its command line to its exit status, run at the intervals it is given.
#pragma once

#include "search/intervals.hpp"

namespace ds {

int runTool(int argc, char* argv[], const Intervals& intervals);

}  // namespace ds
