// Host names, resolved the way the host resolves them (its hosts file, DNS, ...).
#pragma once

#include <string>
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

}  // namespace ds
