// Where answers go: one output, chosen once at start, turns the run's events into text, records or
// a screen. The run loop knows nothing of formats; a new mode is a new Output.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "cli/options.hpp"
#include "net/answer.hpp"
#include "search/failure.hpp"
#include "search/roster.hpp"
#include "text/messages.hpp"

namespace ds {

using SteadyClock = std::chrono::steady_clock;

// Why a run ended, for its summary.
// interrupt and terminate are SIGINT and SIGTERM; signal, any other signal that ends a run.
enum class EndReason { running, timeout, limit, interrupt, terminate, signal, quit, failure };

struct RunTotals {
  // Times of day; how long the run took is `elapsed`, from a clock that is never set back.
  WallClock::time_point started;
  WallClock::time_point ended;
  SteadyClock::duration elapsed{};
  // Addresses probed one by one in each pass; 0 without targets.
  std::uint64_t targets = 0;
  // Names listed as targets that resolved to nothing, and so were skipped.
  std::vector<std::string> unresolved{};
  std::uint64_t probesSent = 0;
  // Probes to targets that found no room to leave within a wait, and were left for the next pass.
  std::uint64_t probesSkipped = 0;
  std::uint64_t answers = 0;
  // Answers from sources no device has (the unspecified address, an IPv4-mapped one in an IPv6
  // datagram): shown, but no device's.
  std::uint64_t oddSources = 0;
  std::uint64_t dropped = 0;
  // Answers left unshown, received or not, because the run ended at its limit: not lost, since no
  // more were asked for.
  std::uint64_t unread = 0;
  EndReason reason = EndReason::running;
  // The signal that ended the run, if one did.
  int signal = 0;
  // The error of the first write to the output that failed; 0 where none did.
  int writeError = 0;
};

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  virtual ~Output() = default;

  // The reply port is open and probing begins.
  virtual void started(WallClock::time_point time) = 0;
  virtual void answer(const Answer& answer) = 0;
  virtual void failure(const Failure& failure, WallClock::time_point time) = 0;
  // A device appeared, changed, went or came back; only for outputs that keep a roster.
  virtual void device(DeviceChange /*change*/, const Device& /*device*/,
                      WallClock::time_point /*time*/) {}
  // A batch of events is through: what it made goes out.
  virtual void flush() = 0;
  // The run is over; `roster` is there where the output keeps one.
  virtual void finished(const RunTotals& /*totals*/, const Roster* /*roster*/) {}

  // Devices are followed (first and last seen, gone) only for the outputs that show them.
  [[nodiscard]] virtual bool keepsRoster() const { return false; }
  // Whether it shows the interface an answer came in on; the name is looked up only then.
  [[nodiscard]] virtual bool showsInterface() const { return keepsRoster(); }

  // An interactive output reads keys from this descriptor; -1 for none.
  [[nodiscard]] virtual int inputFd() const { return -1; }
  // Keys are waiting; false where the user asked to quit.
  virtual bool readInput() { return true; }
  // The window changed size.
  virtual void resized() {}
  // When it next wants to redraw, if ever.
  [[nodiscard]] virtual std::optional<SteadyClock::time_point> nextRedraw() const {
    return std::nullopt;
  }
  virtual void redraw(const RunTotals& /*totals*/, const Roster* /*roster*/) {}
};

// The default stream, and one line per message (-l).
std::unique_ptr<Output> makeStreamOutput(const Console& console);
std::unique_ptr<Output> makeLinesOutput(const Console& console, const Options& options);

}  // namespace ds
