// The search: open the reply port, announce, start probing, then show every answer as it arrives.
#pragma once

#include <string>
#include <string_view>

#include "console.hpp"

namespace ds {

// Appends the message for one answer: the sender's endpoint text and the payload, escaped where
// it goes to a terminal.
void appendAnswer(std::string& out, std::string_view sender, std::string_view payload,
                  bool terminalSafe);

// Runs until a receive fails; returns the exit status. Answers too long for the buffer are
// reported and skipped, so no sender can end a search.
int search(Console& console);

}  // namespace ds
