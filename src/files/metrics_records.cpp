#include "files/metrics_records.hpp"

#include <optional>
#include <vector>

#include "files/known_file.hpp"

namespace ds {

RunMetrics runMetrics(const RunTotals& totals, const Roster& roster,
                      WallClock::time_point forgetBefore) {
  RunMetrics metrics;
  std::vector<DeviceSample>& samples = metrics.devices;
  samples.reserve(roster.size());
  const KnownDevices* known = roster.known();
  // The devices the known file keeps, and no more.
  KeptDevices kept;
  if (known != nullptr) {
    kept = keptDevices(roster, forgetBefore);
  }
  for (std::size_t at = 0; at < roster.size(); ++at) {
    const Device& device = roster.devices()[at];
    std::uint64_t earlierAnswers = 0;
    std::string_view mac = device.mac;
    std::string_view vendor = device.vendor;
    std::string_view name = device.name;
    if (known != nullptr && device.isNew == true && !kept.run[at]) {
      continue;
    }
    if (known != nullptr && device.isNew == false) {
      const std::size_t place = *known->find(device.address, device.zone);
      if (!kept.known[place]) {
        continue;
      }
      const KnownDevice& before = known->devices()[place];
      earlierAnswers = before.answers;
      if (mac.empty()) {
        mac = before.mac;
        vendor = before.vendor;
      }
      if (name.empty()) {
        name = before.name;
      }
    }
    samples.push_back({.address = device.address,
                       .zone = device.zone,
                       .interface = device.interface,
                       .mac = mac,
                       .vendor = vendor,
                       .name = name,
                       .offSubnet = device.offSubnet,
                       .expectedNetwork = device.expectedNetwork,
                       .up = device.present,
                       .lastSeen = device.lastSeen,
                       .answers = earlierAnswers + device.answers});
  }
  if (known != nullptr) {
    // Not down before it could have answered: a restart of the run does not make every known
    // device look gone for a moment.
    const std::optional<bool> unanswered =
        roster.missedSinceStart() ? std::optional<bool>(false) : std::nullopt;
    const auto& earlier = known->devices();
    for (std::size_t place = 0; place < earlier.size(); ++place) {
      if (roster.answered(place) != nullptr || !kept.known[place]) {
        continue;
      }
      const KnownDevice& missing = earlier[place];
      samples.push_back({.address = missing.address,
                         .zone = missing.zone,
                         .interface = missing.interface,
                         .mac = missing.mac,
                         .vendor = missing.vendor,
                         .name = missing.name,
                         .offSubnet = missing.offSubnet,
                         .expectedNetwork = missing.expectedNetwork,
                         .up = unanswered,
                         .lastSeen = missing.lastSeen,
                         .answers = missing.answers});
    }
  }
  metrics.run = {.probes = totals.probesSent,
                 .answers = totals.answers,
                 .dropped = totals.dropped,
                 .devices = roster.present()};
  return metrics;
}

void appendRunMetrics(std::string& out, const RunTotals& totals, const Roster& roster,
                      WallClock::time_point forgetBefore) {
  const RunMetrics metrics = runMetrics(totals, roster, forgetBefore);
  appendMetrics(out, metrics.run, metrics.devices);
}

}  // namespace ds
