// Failure text: what a failed socket operation reports, e.g.
// "read udp [::]:9982: recvmmsg: Message too long".
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ds {

// The host's message for an errno value, as strerror gives it.
std::string errorMessage(int code);

// `operation` is "dial", "write", "read" or "listen"; `endpoints` is the endpoint text, or
// "local->remote" for a send.
std::string failureText(std::string_view operation, std::string_view endpoints, SysError error);

}  // namespace ds
