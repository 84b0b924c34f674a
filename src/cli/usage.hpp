// What the tool says about itself when asked, without opening a socket.
#pragma once

#include <string>
#include <string_view>

namespace ds {

// Built from the option table.
std::string helpText();
std::string_view versionText();

}  // namespace ds
