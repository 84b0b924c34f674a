// A failure as the outputs show it: a label such as "seek fail 3, error: ", then its text, e.g.
// "read udp [::]:9982: recvmmsg: Message too long".
#pragma once

#include <string>
#include <string_view>

#include "search/failure.hpp"

namespace ds {

// "seek fail 3, error: " and its kind, the fixed text in front of each failure text.
std::string_view failureLabel(FailureKind kind);

// The failure's text, after its label.
void appendFailureText(std::string& out, const Failure& failure);

// The failure as the default stream shows it: its label, then its text, with no line break.
void appendFailureMessage(std::string& out, const Failure& failure);
std::string failureMessage(const Failure& failure);

// The failure message as one line, escaped as on a terminal, ending in LF.
void appendFailureLine(std::string& out, const Failure& failure);

}  // namespace ds
