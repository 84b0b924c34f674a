// The Prometheus text format (version 0.0.4) of a run, as node_exporter's textfile collector reads
// it: each metric with its HELP and TYPE lines, then one sample per device or one for the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/answer.hpp"

namespace ds {

// A device's series carry only what stays the same for the device (address, zone, interface), so
// that a rule's state about it survives a change of what is learnt about it; who it is (hardware
// address, maker, name) goes in an info series of its own.
struct DeviceSample {
  std::string_view address;
  std::string_view zone;
  std::string_view interface;
  std::string_view mac;
  std::string_view vendor;
  std::string_view name;
  // Its address is outside every network of the interface it answered on, and the one it needs.
  bool offSubnet = false;
  std::string_view expectedNetwork;
  // It answers now (true), it is gone (false), or, for a device of earlier runs that has not
  // answered yet, it has not had the time to (none: no sample).
  std::optional<bool> up;
  WallClock::time_point lastSeen;
  std::uint64_t answers = 0;
};

struct RunSample {
  std::uint64_t probes = 0;
  std::uint64_t answers = 0;
  std::uint64_t dropped = 0;
  // Devices that answer now.
  std::uint64_t devices = 0;
};

// `text` as a label value, quotes included: backslash, double quote and line feed escaped, and
// bytes that are not UTF-8 as U+FFFD, which the format requires.
void appendLabelValue(std::string& out, std::string_view text);

void appendMetrics(std::string& out, const RunSample& run, std::span<const DeviceSample> devices);

// The same text a sample at a time, for a file written in parts, so that the text of many devices
// never stands whole in memory. `devices` must outlive it.
class MetricsParts {
 public:
  MetricsParts(const RunSample& run, std::span<const DeviceSample> devices);
  // The samples made one at a time, as they are written: `sample(at)` for each `at` below
  // `count`, once for each metric.
  MetricsParts(const RunSample& run, std::size_t count,
               std::function<DeviceSample(std::size_t)> sample);
  // Appends the next part to `out`; false once the whole text is in.
  bool operator()(std::string& out);

 private:
  RunSample run_;
  std::size_t count_;
  std::function<DeviceSample(std::size_t)> sample_;
  unsigned family_ = 0;
  bool headed_ = false;
  std::size_t at_ = 0;
};

}  // namespace ds
