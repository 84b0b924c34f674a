// The JSON Lines records: one object per answer, failure, device event and run summary, each
// serialized on one line.
#pragma once

#include <string>

#include "net/answer.hpp"
#include "text/messages.hpp"
#include "output/output.hpp"
#include "search/roster.hpp"

namespace ds {

// Each appends one object and a line feed.
void appendAnswerRecord(std::string& out, const Answer& answer);
void appendErrorRecord(std::string& out, const Failure& failure, WallClock::time_point time);
void appendDeviceRecord(std::string& out, DeviceChange change, const Device& device,
                        WallClock::time_point time);
void appendSummaryRecord(std::string& out, const RunTotals& totals, const Roster& roster);

// The name of a change as its record's type: "appeared", "changed", "gone" or "back".
std::string_view changeName(DeviceChange change);

}  // namespace ds
