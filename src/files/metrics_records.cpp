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

namespace {

// A device's or a known device's sample: both hold the same fields under the same names.
template <typename Record>
DeviceSample sampleOf(const Record& record, std::optional<bool> up) {
  return {.address = record.address,
          .zone = record.zone,
          .interface = record.interface,
          .mac = record.mac,
          .vendor = record.vendor,
          .name = record.name,
          .offSubnet = record.offSubnet,
          .expectedNetwork = record.expectedNetwork,
          .up = up,
          .lastSeen = record.lastSeen,
          .answers = record.answers};
}

}  // namespace

DeviceSample RunMetrics::device(std::size_t at) const {
  const Source source = sources_[at];
  // A source that is no device of the run is a known one.
  if (source.run == none) {
    return sampleOf(roster_.known()->devices()[source.known], unanswered_);
  }
  const Device& device = roster_.devices()[source.run];
  DeviceSample sample = sampleOf(device, device.present);
  if (source.known != none) {
    const KnownDevice& before = roster_.known()->devices()[source.known];
    sample.answers += before.answers;
    if (sample.mac.empty()) {
      sample.mac = before.mac;
      sample.vendor = before.vendor;
    }
    if (sample.name.empty()) {
      sample.name = before.name;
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
