#include "files/metrics_records.hpp"

#include <optional>
#include <vector>

#include "files/known_file.hpp"

namespace ds {

RunMetrics::RunMetrics(const RunTotals& totals, const Roster& roster,
                       WallClock::time_point forgetBefore)
    : roster_(roster),
      run_{.probes = totals.probesSent,
           .answers = totals.answers,
           .dropped = totals.dropped,
           .devices = roster.present()} {
  const KnownDevices* known = roster.known();
  // The devices the known file keeps, and no more.
  KeptDevices kept;
  if (known != nullptr) {
    kept = keptDevices(roster, forgetBefore);
  }
  sources_.reserve(roster.size());
  for (std::size_t at = 0; at < roster.size(); ++at) {
    const Device& device = roster.devices()[at];
    Source source{.run = static_cast<std::uint32_t>(at)};
    if (known != nullptr && device.isNew == true && !kept.run[at]) {
      continue;
    }
    if (known != nullptr && device.isNew == false) {
      const std::size_t place = *known->find(device.address, device.zone);
      if (!kept.known[place]) {
        continue;
      }
      source.known = static_cast<std::uint32_t>(place);
    }
    sources_.push_back(source);
  }
  if (known != nullptr) {
    // Not down before it could have answered: a restart of the run does not make every known
    // device look gone for a moment.
    unanswered_ = roster.missedSinceStart() ? std::optional<bool>(false) : std::nullopt;
    for (std::size_t place = 0; place < known->size(); ++place) {
      if (roster.answered(place) == nullptr && kept.known[place]) {
        sources_.push_back({.known = static_cast<std::uint32_t>(place)});
      }
    }
  }
}

DeviceSample RunMetrics::device(std::size_t at) const {
  const Source source = sources_[at];
  // A source that is no device of the run is a known one.
  if (source.run == none) {
    const KnownDevice& known = roster_.known()->devices()[source.known];
    return {.address = known.address,
            .zone = known.zone,
            .interface = known.interface,
            .mac = known.mac,
            .vendor = known.vendor,
            .name = known.name,
            .offSubnet = known.offSubnet,
            .expectedNetwork = known.expectedNetwork,
            .up = unanswered_,
            .lastSeen = known.lastSeen,
            .answers = known.answers};
  }
  const KnownDevice* before =
      source.known != none ? &roster_.known()->devices()[source.known] : nullptr;
  const Device& device = roster_.devices()[source.run];
  DeviceSample sample{.address = device.address,
                      .zone = device.zone,
                      .interface = device.interface,
                      .mac = device.mac,
                      .vendor = device.vendor,
                      .name = device.name,
                      .offSubnet = device.offSubnet,
                      .expectedNetwork = device.expectedNetwork,
                      .up = device.present,
                      .lastSeen = device.lastSeen,
                      .answers = device.answers};
  if (before != nullptr) {
    sample.answers += before->answers;
    if (sample.mac.empty()) {
      sample.mac = before->mac;
      sample.vendor = before->vendor;
    }
    if (sample.name.empty()) {
      sample.name = before->name;
    }
  }
  return sample;
}

MetricsParts RunMetrics::parts() const {
  return {run_, sources_.size(), [this](std::size_t at) { return device(at); }};
}

void appendRunMetrics(std::string& out, const RunTotals& totals, const Roster& roster,
                      WallClock::time_point forgetBefore) {
  const RunMetrics metrics(totals, roster, forgetBefore);
  MetricsParts parts = metrics.parts();
  while (parts(out)) {
  }
}

}  // namespace ds
