// The JSON Lines records: one object per answer, failure, device event and run summary, each
// serialized on one line.
#pragma once

#include <functional>
#include <string>

#include "net/answer.hpp"
#include "output/output.hpp"
#include "search/failure.hpp"
#include "search/roster.hpp"

namespace ds {

// Each appends one object and a line feed.
void appendAnswerRecord(std::string& out, const Answer& answer);
void appendErrorRecord(std::string& out, const Failure& failure, WallClock::time_point time);
void appendDeviceRecord(std::string& out, DeviceChange change, const Device& device,
                        WallClock::time_point time);
// The summary may list many devices: `spill` is given `out` each time it has grown by a piece, to
// write it and empty it.
void appendSummaryRecord(
    std::string& out, const RunTotals& totals, const Roster& roster,
    const std::function<void(std::string&)>& spill = [](std::string&) {});

// The name of a change as its record's type: "appeared", "changed", "gone" or "back".
std::string_view changeName(DeviceChange change);

}  // namespace ds
