// The shell's completion of the command line, made from the option table.
#pragma once

#include <string>

namespace ds {

// A bash script that, sourced, completes device-search's options, the values that have names
// (interfaces, files) and targets (host names), and nothing after an option that takes a number.
std::string bashCompletion();

}  // namespace ds
