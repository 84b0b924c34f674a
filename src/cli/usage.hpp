// What the tool says about itself when asked, without opening a socket.
#pragma once

#include <string_view>

namespace ds {

std::string_view helpText();
std::string_view versionText();

}  // namespace ds
