// The known-devices file (--known): one JSON object that lists every device earlier runs saw, one
// device per line. Only a file in exactly the form the tool writes is read back; anything else is
// refused with what is wrong, so that a damaged file or another program's is never overwritten.
#pragma once

#include <string>
#include <string_view>

#include "search/known_devices.hpp"
#include "search/roster.hpp"

namespace ds {

struct KnownFileRead {
  KnownDevices devices;
  // What is wrong with the file, e.g. "not valid JSON" or "device 3: \"answers\" is not a whole
  // number"; empty where it was read.
  std::string problem;
};

KnownFileRead readKnownFile(std::string_view text);

// The file after this run: the devices it held, updated where they answered (the others as they
// were, with their earlier last answer), then the devices new in this run.
void appendKnownFile(std::string& out, const Roster& roster);

}  // namespace ds
