// Host names, resolved the way the host resolves them (its hosts file, DNS, ...).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.hpp"

namespace ds {

struct ResolvedName {
  // Every address the name has, each once, port 0.
  std::vector<Address> addresses;
  // The resolver's reason where it has none, e.g. "Name or service not known".
  std::string error;
};

ResolvedName resolveName(const std::string& name);

// What resolveNames says of a name whose lookup had not ended by the deadline.
inline constexpr std::string_view noAnswerInTime = "no answer from the name resolver in time";

// Every name of `names` resolved at once, each lookup on a thread of its own (a few at a time), in
// the order given. A name whose lookup has not ended by `deadline` has the error noAnswerInTime;
// that lookup is left to end by itself and its thread is not waited for.
std::vector<ResolvedName> resolveNames(
    const std::vector<std::string>& names,
    std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace ds
