// The progress of a long pass of probes, told on a terminal: how far it is, how long the rest
// takes, and the option that sets the pace.
#pragma once

#include <cstdint>
#include <string>

namespace ds {

// "device-search: 1024 of 4096 addresses probed in this pass, about 31 s to go at --rate 100\n";
// the time left is the rest of the addresses at `rate` a second, rounded up.
std::string progressText(std::uint64_t probed, std::uint64_t total, unsigned rate);

}  // namespace ds
