// The rules of a run, apart from the threads, sockets and signals that feed it: what the answers
// and notes handed over become for the roster and the output, when the run ends and why, what it
// counts, and its exit status. Its time comes from the clock it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli/options.hpp"
#include "files/run_files.hpp"
#include "net/address.hpp"
#include "net/interface_networks.hpp"
#include "net/interfaces.hpp"
#include "output/output.hpp"
#include "search/identities.hpp"
#include "search/inbox.hpp"
#include "search/roster.hpp"

namespace ds {

// Exit statuses beyond 0 (answers were shown), 1 (the reply port or a receive failed) and 2 (a
// usage error): a run that ended by itself without a single answer.
inline constexpr int exitNoAnswer = 3;

// The time of day and the time that is never set back.
class RunClock {
 public:
  RunClock() = default;
  RunClock(const RunClock&) = delete;
  RunClock& operator=(const RunClock&) = delete;
  virtual ~RunClock() = default;
  [[nodiscard]] virtual WallClock::time_point wall() const { return WallClock::now(); }
  [[nodiscard]] virtual SteadyClock::time_point steady() const { return SteadyClock::now(); }
};

// What a run is given besides its options and output; all of it optional.
struct RunParts {
  // The run's files; none where the options name none.
  RunFiles* files = nullptr;
  // Who the senders are, for the outputs that show it.
  std::unique_ptr<Identities> identities;
  // The names of interfaces; without them zones are shown by number and no interface is named.
  InterfaceNames* interfaceNames = nullptr;
  // The interfaces' networks, where the output or the files say who is off them.
  InterfaceNetworks* networks = nullptr;
  // The most devices followed.
  std::size_t deviceCapacity = rosterCapacity;
};

class Run {
 public:
  // `local` is the endpoint the reply port is bound to.
  Run(const Options& options, Output& output, const Address& local, RunParts parts,
      const RunClock& clock);

  // The reply port is open and probing begins: the deadline starts from now.
  void start();
  // When the run's time is up, while it runs and has a bound in time.
  [[nodiscard]] std::optional<SteadyClock::time_point> deadline() const;
  // Ends the run where its time is up.
  void checkDeadline();

  // Hands what was taken to the output, each note between the answers it came between. Once
  // the run has ended for any reason but its time, answers are counted instead of shown.
  void deliver(Inbox& inbox, const Taken& taken);

  void end(EndReason reason);
  void endBy(int signal);
  [[nodiscard]] bool ended() const { return totals_.reason != EndReason::running; }
  [[nodiscard]] const RunTotals& totals() const { return totals_; }
  // Where the output or the run keeps one.
  [[nodiscard]] const Roster* roster() const { return keepsRoster_ ? &roster_ : nullptr; }

  // After the last delivery: says what was not shown, writes the files for the last time and the
  // output's summary. `writeError` is the errno of the first write to the output that failed, 0
  // where none did. Returns the exit status.
  int finish(int writeError);

 private:
  // What was received before the deadline is still shown; after any other end it is not.
  [[nodiscard]] bool showing() const {
    return totals_.reason == EndReason::running || totals_.reason == EndReason::timeout;
  }
  [[nodiscard]] std::string_view interfaceName(unsigned index) const;
  void deliver(const Note& note);
  void answer(const AnswerSlot& slot);
  void judgeSubnet(Answer& answer);
  void tooLong(const AnswerSlot& slot);
  void failed(const Failure& failure, WallClock::time_point time);
  [[nodiscard]] bool leftAtLimit(const Failure& failure) const;
  void pass(const Note& note);
  void probes(const Note& note);
  void reportUnshown();
  void nameDevices();
  bool saveFiles();
  [[nodiscard]] int exitStatus(bool saved) const;

  const Options& options_;
  Output& output_;
  RunParts parts_;
  const RunClock& clock_;
  Roster roster_;
  bool keepsRoster_;
  bool showsInterface_;
  // The endpoint the reply port is bound to.
  Address local_;
  RunTotals totals_;
  SteadyClock::time_point startedAt_;
  std::uint64_t unshown_ = 0;
  // The networks the last answer off them would need, for as long as the answer is handled.
  std::string expectedNetwork_;
  // Each device's sender, in the roster's order, for the names found by the end.
  std::vector<Address> senders_;
};

}  // namespace ds
