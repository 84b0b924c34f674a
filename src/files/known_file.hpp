// The known-devices file (--known): one JSON object that lists every device earlier runs saw, one
// device per line. Only a file in exactly the form the tool writes is read back; anything else is
// refused with what is wrong, so that a damaged file or another program's is never overwritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "search/known_devices.hpp"
#include "search/roster.hpp"

namespace ds {

struct KnownFileRead {
  KnownDevices devices;
  // What is wrong with the file, e.g. "not valid JSON" or "device 3: \"answers\" is not a whole
  // number"; empty where it was read.
  std::string problem;
  // Devices beyond knownCapacity, dropped: those seen longest ago.
  std::size_t overBound = 0;
  // A read of the file that failed; then nothing else counts.
  std::optional<SysError> failure;
};

// Devices last seen before `forgetBefore` are left out.
KnownFileRead readKnownFile(std::string_view text,
                            WallClock::time_point forgetBefore = WallClock::time_point::min());
// The same, read from `file` a block at a time: the file's text never stands whole in memory.
KnownFileRead readKnownFile(const Fd& file,
                            WallClock::time_point forgetBefore = WallClock::time_point::min());

// Which devices the file keeps after this run (see KnownDevices::trim): by place among the known
// devices, and by place in the roster for those new in this run.
struct KeptDevices {
  std::vector<bool> known;
  std::vector<bool> run;
};
KeptDevices keptDevices(const Roster& roster, WallClock::time_point forgetBefore);

// The file after this run, a device at a time: the devices it held, updated where they answered
// (the others as they were, with their earlier last answer), then the devices new in this run;
// of them the knownCapacity seen last, none last seen before `forgetBefore`, each with at most
// keptAnswerBytes of its last answer.
class KnownFileParts {
 public:
  KnownFileParts(const Roster& roster, WallClock::time_point forgetBefore);
  // Appends the next part to `out`; false once the whole file is in.
  bool operator()(std::string& out);

 private:
  const Roster& roster_;
  KeptDevices kept_;
  bool started_ = false;
  bool first_ = true;
  std::size_t knownAt_ = 0;
  std::size_t runAt_ = 0;
};

void appendKnownFile(std::string& out, const Roster& roster,
                     WallClock::time_point forgetBefore = WallClock::time_point::min());

}  // namespace ds
