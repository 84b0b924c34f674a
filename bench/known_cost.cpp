// The cost of a known-devices file of many devices (--known), and of the metrics file beside it:
// loading it at start, saving it during and after a run in which every device answered, and
// writing the metrics, each timed as the median of several rounds, with the memory it takes.
// Prints a Markdown table.
//   bench-known-cost [DEVICES [ROUNDS [FOLDER [ANSWER_BYTES]]]]   (default 20000, 5, /tmp, 28)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files/known_file.hpp"
#include "files/metrics_records.hpp"
#include "files/whole_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A line of /proc/self/status, in KiB.
long statusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::stol(line.substr(line.find(':') + 1));
    }
  }
  return -1;
}

// From here on, VmHWM counts only what is resident after this point.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <typename Work>
double medianMs(int rounds, Work work) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

ds::Answer answerOf(std::size_t number, const std::string& payload) {
  ds::Answer answer;
  answer.time = ds::WallClock::now();
  const std::string address = "10." + std::to_string(number >> 16U & 0xFFU) + "." +
                              std::to_string(number >> 8U & 0xFFU) + "." +
                              std::to_string(number & 0xFFU);
  answer.sender = *ds::Address::parse(address.c_str(), 9981, 0);
  answer.interface = "eth0";
  answer.payload = payload;
  return answer;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::size_t devices = argc > 1 ? std::stoul(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::string folder = argc > 3 ? argv[3] : "/tmp";
  const std::string known = folder + "/bench-known.json";
  const std::string metrics = folder + "/bench-known.prom";
  std::string payload = "VT-220 hall-camera fw 2.4.1\n";
  if (argc > 4) {
    payload.resize(std::stoul(argv[4]), '.');
  }

  // The file a first run over all the devices leaves.
  {
    ds::Roster first(3, nullptr);
    for (std::size_t number = 0; number < devices; ++number) {
      (void)first.record(answerOf(number, payload));
    }
    std::string text;
    ds::appendKnownFile(text, first);
    if (!ds::replaceWholeFile(known, text).ok()) {
      std::fprintf(stderr, "bench-known-cost: cannot write %s\n", known.c_str());
      return 1;
    }
  }
  const long fileBytes = static_cast<long>(ds::readWholeFile(known).value()->size());

  const long before = statusKib("VmRSS:");
  resetPeak();
  ds::KnownFileRead read;
  const double loadMs =
      medianMs(rounds, [&] { read = ds::readKnownFile(*ds::readWholeFile(known).value()); });
  const long loadPeak = statusKib("VmHWM:") - before;
  const long held = statusKib("VmRSS:") - before;
  if (!read.problem.empty() || read.devices.devices().size() != devices) {
    std::fprintf(stderr, "bench-known-cost: read back: %s\n", read.problem.c_str());
    return 1;
  }

  // A second run in which every known device answered.
  ds::Roster second(3, &read.devices);
  for (std::size_t number = 0; number < devices; ++number) {
    (void)second.record(answerOf(number, payload));
  }
  const long withRoster = statusKib("VmRSS:") - before;
  resetPeak();
  const long beforeSave = statusKib("VmRSS:");
  std::string text;
  const double saveMs = medianMs(rounds, [&] {
    text.clear();
    ds::appendKnownFile(text, second);
    (void)ds::replaceWholeFile(known, text);
  });
  const long savePeak = statusKib("VmHWM:") - beforeSave;
  std::size_t metricsBytes = 0;
  const double metricsMs = medianMs(rounds, [&] {
    text.clear();
    ds::appendRunMetrics(text, ds::RunTotals{}, second);
    metricsBytes = text.size();
    (void)ds::replaceWholeFile(metrics, text);
  });

  std::printf("| %zu devices | figure |\n|---|---:|\n", devices);
  std::printf("| known file | %ld KiB |\n", fileBytes / 1024);
  std::printf("| load: read and parse, median of %d | %.1f ms |\n", rounds, loadMs);
  std::printf("| load: peak memory while parsing | %ld KiB |\n", loadPeak);
  std::printf("| known devices held for the run | %ld KiB |\n", held);
  std::printf("| held with this run's roster of the same devices | %ld KiB |\n", withRoster);
  std::printf("| save: build and replace (fsync, rename, fsync), median | %.1f ms |\n", saveMs);
  std::printf("| save: peak memory beyond what is held | %ld KiB |\n", savePeak);
  std::printf("| metrics file | %zu KiB |\n", metricsBytes / 1024);
  std::printf("| metrics: build and replace, median | %.1f ms |\n", metricsMs);
  std::remove(known.c_str());
  std::remove(metrics.c_str());
  return 0;
}
