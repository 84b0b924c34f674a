#include "run/run.hpp"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "net/udp.hpp"

namespace ds {
namespace {

// Messages are written in groups of this many, so the text built for a large batch stays small.
constexpr std::size_t eventsPerWrite = 32;
// How long the summary waits for names still being looked up.
constexpr std::chrono::milliseconds namesGrace{1000};

// Sources no device has: the unspecified address (a stack's before it has one of its own), also
// IPv4-mapped, and an IPv4-mapped address in an IPv6 datagram, which would pass for the IPv4
// device of that address.
bool isDeviceSource(const Answer& answer) {
  const Address& sender = answer.sender;
  if (sender.family() == AF_INET && sender.size >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&sender.storage);
    return v4->sin_addr.s_addr != INADDR_ANY;
  }
  if (sender.family() == AF_INET6 && sender.size >= sizeof(sockaddr_in6)) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&sender.storage)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) {
      return false;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      constexpr std::array<std::uint8_t, 4> any{};
      return !answer.overIpv6 && std::memcmp(&v6.s6_addr[12], any.data(), any.size()) != 0;
    }
  }
  return true;
}

}  // namespace

Run::Run(const Options& options, Output& output, const Address& local, RunParts parts,
         const RunClock& clock)
    : options_(options),
      output_(output),
      parts_(std::move(parts)),
      clock_(clock),
      // Where only the run and its files read it, no more of each answer than the known file
      // keeps.
      roster_(options.goneAfter, parts_.files != nullptr ? parts_.files->known() : nullptr,
              parts_.deviceCapacity, output.keepsRoster() ? std::string::npos : keptAnswerBytes),
      keepsRoster_(output.keepsRoster() || options.limit.has_value() || parts_.files != nullptr),
      // The files name each device's interface, whatever the output shows.
      showsInterface_(output.showsInterface() || parts_.files != nullptr),
      local_(local) {
  totals_.targets = options.route.targets.size();
  totals_.unresolved = options.route.targets.unresolved();
}

void Run::start() {
  totals_.started = clock_.wall();
  startedAt_ = clock_.steady();
  output_.started(totals_.started);
}

std::optional<SteadyClock::time_point> Run::deadline() const {
  // Once the run has ended there is no deadline, so a time already past cannot keep cutting the
  // caller's wait to zero.
  if (!options_.timeout || ended()) {
    return std::nullopt;
  }
  return startedAt_ + *options_.timeout;
}

void Run::checkDeadline() {
  if (const auto due = deadline(); due && clock_.steady() >= *due) {
    end(EndReason::timeout);
  }
}

void Run::deliver(Inbox& inbox, const Taken& taken) {
  if (parts_.interfaceNames != nullptr) {
    parts_.interfaceNames->nextBatch();
  }
  if (parts_.networks != nullptr) {
    parts_.networks->nextBatch();
  }
  auto note = taken.notes.begin();
  std::size_t written = 0;
  for (std::uint64_t number = taken.first; number < taken.end; ++number) {
    for (; note != taken.notes.end() && note->at <= number; ++note) {
      deliver(*note);
    }
    const AnswerSlot& slot = inbox.answer(number);
    if (!showing()) {
      ++unshown_;
    } else if (slot.tooLong()) {
      tooLong(slot);
    } else {
      answer(slot);
    }
    if (++written % eventsPerWrite == 0) {
      output_.flush();
    }
  }
  for (; note != taken.notes.end(); ++note) {
    deliver(*note);
  }
  output_.flush();
}

void Run::end(EndReason reason) {
  // The first reason stands; later ones are ignored.
  if (totals_.reason == EndReason::running) {
    totals_.reason = reason;
  }
}

void Run::endBy(int signal) {
  // The signal is stored before end() sets the reason, and only while running, so the number used
  // for the exit status belongs to the signal that ended the run.
  if (totals_.reason == EndReason::running) {
    totals_.signal = signal;
  }
  end(signal == SIGINT    ? EndReason::interrupt
      : signal == SIGTERM ? EndReason::terminate
                          : EndReason::signal);
}

// The order matters: unshown answers are reported while the totals can still change, and names
// reach the roster before the files and the summary read it. The elapsed time therefore includes
// any wait for names.
int Run::finish(int writeError) {
  reportUnshown();
  nameDevices();
  totals_.ended = clock_.wall();
  totals_.elapsed = clock_.steady() - startedAt_;
  const bool saved = saveFiles();
  totals_.writeError = writeError;
  output_.finished(totals_, roster());
  return exitStatus(saved);
}

std::string_view Run::interfaceName(unsigned index) const {
  return parts_.interfaceNames != nullptr ? parts_.interfaceNames->of(index) : std::string_view{};
}

void Run::deliver(const Note& note) {
  switch (note.kind) {
    case Note::Kind::failure:
      failed(note.failure, note.time);
      break;
    case Note::Kind::pass:
      pass(note);
      break;
    case Note::Kind::probe:
      probes(note);
      break;
  }
}

void Run::answer(const AnswerSlot& slot) {
  const Address sender = slot.from();
  Answer answer{
      .time = slot.time(),
      .sender = sender,
      .interfaceIndex = slot.interfaceIndex,
      .interface = showsInterface_ ? interfaceName(slot.interfaceIndex) : std::string_view{},
      .zone = interfaceName(sender.scope()),
      .payload = slot.bytes(),
      .identity = {},
      .offSubnet = false,
      .expectedNetwork = {},
      .overIpv6 = slot.overIpv6,
  };
  if (parts_.identities) {
    answer.identity = parts_.identities->of(answer);
  }
  if (parts_.networks != nullptr) {
    judgeSubnet(answer);
  }
  ++totals_.answers;
  DeviceChange change = DeviceChange::none;
  const bool wasFull = roster_.untracked() > 0;
  // Shown, but no device's.
  const bool fromDevice = isDeviceSource(answer);
  if (!fromDevice) {
    ++totals_.oddSources;
  }
  if (keepsRoster_ && fromDevice) {
    change = roster_.record(answer);
    if (change == DeviceChange::appeared && options_.resolve) {
      senders_.push_back(answer.sender);
    }
  }
  output_.answer(answer);
  if (!wasFull && roster_.untracked() > 0) {
    output_.failure(Failure::full(local_, roster_.capacity()), answer.time);
  }
  if (change != DeviceChange::none) {
    output_.device(change, roster_.last(), answer.time);
  }
  if (options_.limit && roster_.size() >= *options_.limit) {
    end(EndReason::limit);
  }
}

void Run::judgeSubnet(Answer& answer) {
  const std::span<const Network> networks = parts_.networks->of(answer.interfaceIndex);
  const HostAddress sender = HostAddress::of(answer.sender);
  answer.offSubnet = offSubnet(sender, networks);
  if (answer.offSubnet) {
    expectedNetwork_ = expectedNetworks(sender.family, networks);
    answer.expectedNetwork = expectedNetwork_;
  }
}

void Run::tooLong(const AnswerSlot& slot) {
  failed(Failure::tooLong(local_, {BatchReceiver::receiveCall, EMSGSIZE}, slot.from(), slot.size),
         slot.time());
}

void Run::failed(const Failure& failure, WallClock::time_point time) {
  if (leftAtLimit(failure)) {
    totals_.unread += failure.dropped;
    return;
  }
  if (failure.sender) {
    Failure named = failure;
    named.senderZone = interfaceName(failure.sender->scope());
    output_.failure(named, time);
  } else {
    output_.failure(failure, time);
  }
  totals_.dropped += failure.dropped;
  if (failure.kind == FailureKind::receive) {
    end(EndReason::failure);
  }
}

void Run::pass(const Note& note) {
  if (!keepsRoster_ || !showing()) {
    return;
  }
  for (const Device* device : roster_.probed()) {
    output_.device(DeviceChange::gone, *device, note.time);
  }
  // The files follow each pass once, when the next begins: a long pass over many targets
  // reports its probes several times a second. A pass taken after the deadline, where the run
  // fell behind, leaves them to the end of the run, which writes them anyway.
  checkDeadline();
  if (parts_.files != nullptr && !ended()) {
    parts_.files->passed(totals_, roster_, output_);
  }
}

void Run::probes(const Note& note) {
  totals_.probesSent += note.probesSent;
  totals_.probesSkipped += note.probesSkipped;
  // A note with nothing sent and nothing skipped is passed on to the roster; 0 sent with 5 skipped
  // is not. The totals above are kept even after the run has ended.
  if (keepsRoster_ && note.probesSent == 0 && note.probesSkipped == 0 && showing()) {
    roster_.unprobed();
  }
}

// Answers the run ended before taking or showing were not lost where the limit ended it: the user
// asked for no more.
bool Run::leftAtLimit(const Failure& failure) const {
  return failure.kind == FailureKind::dropped && failure.loss != Loss::bufferFull &&
         totals_.reason == EndReason::limit;
}

// Says how many answers were received but not shown, where any were.
void Run::reportUnshown() {
  if (unshown_ == 0) {
    return;
  }
  failed(Failure::lost(local_, Loss::unshown, unshown_), clock_.wall());
  unshown_ = 0;
  output_.flush();
}

// The names found by the end go into the summary; lookups still under way get a moment, no more.
void Run::nameDevices() {
  if (!parts_.identities || !options_.resolve || !keepsRoster_) {
    return;
  }
  parts_.identities->settle(namesGrace);
  for (std::size_t at = 0; at < senders_.size(); ++at) {
    // An empty name means none is known, and the device is left as it was.
    if (const std::string_view name = parts_.identities->knownName(senders_[at]); !name.empty()) {
      roster_.name(at, name);
    }
  }
}

// The run's files, written for the last time; false where one could not be.
bool Run::saveFiles() {
  const bool saved = parts_.files == nullptr || parts_.files->finish(totals_, roster_, output_);
  output_.flush();
  return saved;
}

// Earlier checks win: unsaved files give 1 even after an interrupt, and a signal's status hides a
// failed write.
int Run::exitStatus(bool saved) const {
  if (!saved) {
    return 1;
  }
  switch (totals_.reason) {
    case EndReason::failure:
      return 1;
    case EndReason::interrupt:
    case EndReason::terminate:
    case EndReason::signal:
      // SIGINT, number 2, gives 130 and SIGTERM, number 15, gives 143, as shells report them.
      return 128 + totals_.signal;
    case EndReason::quit:
    case EndReason::timeout:
    case EndReason::limit:
    case EndReason::running:
      break;
  }
  // A run whose output was lost, even in part, has not done its work.
  if (totals_.writeError != 0) {
    return 1;
  }
  if (totals_.reason == EndReason::quit) {
    return 0;
  }
  // Having no answers counts against bounded runs only; quitting by hand has already returned 0
  // above.
  return totals_.answers > 0 || !options_.bounded() ? 0 : exitNoAnswer;
}

}  // namespace ds
