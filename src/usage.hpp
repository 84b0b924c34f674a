// What the tool says about itself when asked, without opening a socket.
#pragma once

#include <string_view>

namespace ds {

// The help text for -h/--help, the version line for -V/--version; empty for any other argument,
// which is ignored.
std::string_view usageText(std::string_view argument);

}  // namespace ds
