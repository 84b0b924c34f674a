// The IEEE registry as Debian ships it, read by the tests apart from the tool's own reader.
#pragma once

#include <fstream>
#include <string>

namespace ds::e2e {

// The maker of MA-L prefix `prefix` (e.g. "001A7C") as the registry file has it; empty where the
// file or the prefix is missing.
inline std::string registryMaker(const std::string& prefix) {
  std::ifstream file("/usr/share/ieee-data/oui.csv");
  const std::string start = "MA-L," + prefix + ",";
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(start)) {
      const std::string rest = line.substr(start.size());
      if (rest.starts_with('"')) {
        return rest.substr(1, rest.find('"', 1) - 1);
      }
      return rest.substr(0, rest.find(','));
    }
  }
  return {};
}

}  // namespace ds::e2e
