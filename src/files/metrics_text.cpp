/*
 * Builds the metrics text by appending to a string the caller owns, either whole or in small
 * parts. MetricsParts is a small state machine: a family index, a flag for the family's head and a
 * device index decide what each call appends. The device families come first, each with its head
 * and then its samples, and the run's totals follow in one last part. appendMetrics drives the
 * same machine to its end, so both ways give the same text. Device texts go through
 * appendLabelValue, which keeps a quote, line feed or broken byte from ending a label early or
 * spoiling the file.
 */
#include "files/metrics_text.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "base/utf8.hpp"

namespace ds {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

void appendNumber(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error code needs
  // no check.
  std::array<char, 24> digits{};
  out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
}

// Seconds since the epoch with microseconds, by whole numbers: no floating-point formatting, which
// would pull a large part of the C++ library into the program.
void appendSeconds(std::string& out, WallClock::time_point time) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  // A time before the epoch is written as a plain 0: its negative count would become a huge number
  // in the unsigned casts below.
  if (micros < 0) {
    out += '0';
    return;
  }
  appendNumber(out, static_cast<std::uint64_t>(micros / 1000000));
  out += '.';
  std::array<char, 8> fraction{};
  const auto part = static_cast<std::uint64_t>(micros % 1000000);
  char* const end = std::to_chars(fraction.data(), fraction.data() + fraction.size(), part).ptr;
  // Leading zeros keep the fraction six digits wide: 42 microseconds gives two digits and four
  // zeros, ".000042", where ".42" would mean 420000. The remainder is below 1000000, so it has at
  // most six digits and the subtraction can't wrap.
  out.append(6 - static_cast<std::size_t>(end - fraction.data()), '0');
  out.append(fraction.data(), end);
}

void appendFamily(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help) {
  // The help text goes in unescaped, so it must hold no backslash or line feed.
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// The metric's name and the labels of the device, without the closing brace.
void appendDeviceLabels(std::string& out, std::string_view name, const DeviceSample& device) {
  // The brace stays open so that the info family can add labels of its own; each caller must close
  // it before the value.
  out += name;
  out += "{address=";
  appendLabelValue(out, device.address);
  out += ",zone=";
  appendLabelValue(out, device.zone);
  out += ",interface=";
  appendLabelValue(out, device.interface);
}

void appendRunMetric(std::string& out, std::string_view name, std::string_view type,
                     std::string_view help, std::uint64_t value) {
  appendFamily(out, name, type, help);
  out += name;
  out += ' ';
  appendNumber(out, value);
  out += '\n';
}

}  // namespace

void appendLabelValue(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    const char byte = text[at];
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '"') {
      out += "\\\"";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(byte) >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, at);
      if (length == 0) {
        // Only one byte is skipped, so reading resumes at the very next one: two stray bytes give
        // two replacement characters, and a valid character after them is kept.
        out += replacementCharacter;
        ++at;
        continue;
      }
      // A valid sequence is copied whole and stepped over here, past the single-byte step at the
      // loop's end.
      out.append(text.substr(at, length));
      at += length;
      continue;
    } else {
      out += byte;
    }
    ++at;
  }
  out += '"';
}

namespace {

// The device families, in the order of the file.
enum class Family : std::uint8_t { up, lastSeen, answers, info, count };

void appendFamilyHead(std::string& out, Family family) {
  switch (family) {
    case Family::up:
      appendFamily(out, "device_search_device_up", "gauge",
                   "1 while the device answers the probes; 0 once it is gone. A device known from "
                   "earlier runs that has not answered has no sample until it has missed as many "
                   "probes as make a device gone.");
      break;
    case Family::lastSeen:
      appendFamily(out, "device_search_device_last_seen_timestamp_seconds", "gauge",
                   "When the device last answered, in seconds since the epoch.");
      break;
    case Family::answers:
      appendFamily(out, "device_search_device_answers_total", "counter",
                   "Answers from the device, in this run and the known earlier ones.");
      break;
    case Family::info:
      appendFamily(out, "device_search_device_info", "gauge",
                   "Always 1: who the device is, as far as known (hardware address, its maker, "
                   "the device's name; empty where unknown), and whether its address is outside "
                   "the networks of its interface (off_subnet) with the network it needs.");
      break;
    case Family::count:
      break;
  }
}

void appendSample(std::string& out, Family family, const DeviceSample& device) {
  switch (family) {
    case Family::up:
      // Tests whether a state is known, not whether the device is up; a device without one adds
      // nothing to this family but still has its samples in the others.
      if (device.up) {
        appendDeviceLabels(out, "device_search_device_up", device);
        out += *device.up ? "} 1\n" : "} 0\n";
      }
      break;
    case Family::lastSeen:
      appendDeviceLabels(out, "device_search_device_last_seen_timestamp_seconds", device);
      out += "} ";
      appendSeconds(out, device.lastSeen);
      out += '\n';
      break;
    case Family::answers:
      appendDeviceLabels(out, "device_search_device_answers_total", device);
      out += "} ";
      appendNumber(out, device.answers);
      out += '\n';
      break;
    case Family::info:
      appendDeviceLabels(out, "device_search_device_info", device);
      out += ",mac=";
      appendLabelValue(out, device.mac);
      out += ",vendor=";
      appendLabelValue(out, device.vendor);
      out += ",name=";
      appendLabelValue(out, device.name);
      out += device.offSubnet ? ",off_subnet=\"true\",expected_network="
                              : ",off_subnet=\"false\",expected_network=";
      appendLabelValue(out, device.expectedNetwork);
      out += "} 1\n";
      break;
    case Family::count:
      break;
  }
}

}  // namespace

// The lambda copies the span, not the samples it points to, so the caller's array must stay in
// place until the last part is made.
MetricsParts::MetricsParts(const RunSample& run, std::span<const DeviceSample> devices)
    : MetricsParts(run, devices.size(), [devices](std::size_t at) { return devices[at]; }) {}

MetricsParts::MetricsParts(const RunSample& run, std::size_t count,
                           std::function<DeviceSample(std::size_t)> sample)
    : run_(run), count_(count), sample_(std::move(sample)) {}

// One call appends a head, one sample or nothing. With 2 devices a family takes 4 calls (head, two
// samples, the step to the next family), so the four families take 16 and the 17th appends the
// totals and returns false.
bool MetricsParts::operator()(std::string& out) {
  if (family_ < static_cast<unsigned>(Family::count)) {
    const auto family = static_cast<Family>(family_);
    if (!headed_) {
      appendFamilyHead(out, family);
      headed_ = true;
    } else if (at_ < count_) {
      // The sample is made anew for each family, four times per device in all, and is dropped once
      // its line is appended.
      appendSample(out, family, sample_(at_++));
    } else {
      // This step appends nothing yet returns true, so an unchanged string doesn't mean the end.
      ++family_;
      at_ = 0;
      headed_ = false;
    }
    return true;
  }
  // The totals come with the false return, so a caller must still use what that last call
  // appended, and must then stop: a further call would append them again.
  appendRunMetric(out, "device_search_probes_total", "counter", "Probes sent in this run.",
                  run_.probes);
  appendRunMetric(out, "device_search_answers_total", "counter", "Answers received in this run.",
                  run_.answers);
  appendRunMetric(out, "device_search_dropped_total", "counter",
                  "Answers the host dropped in this run before they could be read.", run_.dropped);
  appendRunMetric(out, "device_search_devices", "gauge", "Devices that answer the probes now.",
                  run_.devices);
  return false;
}

void appendMetrics(std::string& out, const RunSample& run, std::span<const DeviceSample> devices) {
  MetricsParts parts(run, devices);
  // The empty body is enough, as the last call has appended its text by the time it returns false.
  while (parts(out)) {
  }
}

}  // namespace ds
