// Device events, for --watch where there is no terminal to draw on: a line or a JSON object each
// time a device appears, changes its answer, goes or comes back, and a summary at the end.
#include <cstring>
#include <string>

#include "output/failure_message.hpp"
#include "output/json/json_records.hpp"
#include "output/output.hpp"
#include "output/watch/watch_output.hpp"
#include "text/identity_text.hpp"
#include "text/line_text.hpp"
#include "text/terminal_text.hpp"

namespace ds {
namespace {

// The endpoint of its last answer, its zone escaped as the lines output escapes zones.
void appendEndpoint(std::string& out, const Device& device) {
  // Without a zone the ready-made endpoint is escaped whole. With one it is put together here, so
  // that only the zone gets the zone escaping: fe80::1, eth0 and 9982 give [fe80::1%eth0]:9982.
  if (device.zone.empty()) {
    appendTerminalSafe(out, endpointOf(device), LineBreaks::escape);
    return;
  }
  out += '[';
  out += device.address;
  out += '%';
  appendTerminalSafeZone(out, device.zone);
  out += "]:";
  out += std::to_string(device.lastPort);
}

// Collects events in `out_` and writes them at flush(). The format is fixed at construction: JSON
// goes through the shared record functions, while the text form starts each line with begin().
class EventOutput final : public Output {
 public:
  EventOutput(const Console& console, const Options& options)
      : console_(console),
        json_(options.format == Format::json),
        timestamps_(options.timestamps),
        mac_(options.mac),
        names_(options.resolve) {}

  void started(WallClock::time_point /*time*/) override {}
  // Single answers print nothing; they show up through device() and in the totals.
  void answer(const Answer& /*answer*/) override {}

  void failure(const Failure& failure, WallClock::time_point time) override {
    if (json_) {
      appendErrorRecord(out_, failure, time);
      return;
    }
    begin(time);
    appendFailureLine(out_, failure);
  }

  void device(DeviceChange change, const Device& device, WallClock::time_point time) override {
    if (json_) {
      appendDeviceRecord(out_, change, device, time);
      return;
    }
    begin(time);
    out_ += changeName(change);
    // An unset isNew does not equal true, so the word appears only where the device is known to be
    // new, and only on its first event, not when it changes or comes back.
    if (change == DeviceChange::appeared && device.isNew == true) {
      out_ += " new";
    }
    out_ += " <";
    appendEndpoint(out_, device);
    out_ += '>';
    // The two flags limit the text form only; JSON records carry the MAC address and name wherever
    // the device has them.
    appendIdentityFields(out_,
                         {.mac = device.mac,
                          .vendor = device.vendor,
                          .localMac = device.localMac,
                          .name = device.name},
                         mac_, names_);
    out_ += " | ";
    appendOneLine(out_, device.lastPayload);
  }

  void flush() override {
    console_.write(out_);
    out_.clear();
  }

  // `roster` must not be null, as both branches dereference it; keepsRoster() returning true is
  // what asks for one. Events not yet flushed go out ahead of the summary.
  void finished(const RunTotals& totals, const Roster* roster) override {
    if (json_) {
      // The ignored argument is `out_` itself, which flush() writes and clears, just as the
      // summary needs between pieces.
      appendSummaryRecord(out_, totals, *roster, [&](std::string&) { flush(); });
    } else {
      begin(totals.ended);
      out_ += "summary: ";
      appendCount(out_, roster->size(), "device");
      // knownCounts() brings its own trailing comma and blank, so an empty result still leaves the
      // line well formed.
      out_ += ", " + std::to_string(roster->present()) + " present, " + knownCounts(*roster);
      appendCount(out_, totals.answers, "answer");
      out_ += ", ";
      appendCount(out_, totals.probesSent, "probe");
      out_ += ", " + std::to_string(totals.dropped) + " dropped";
      // From here on a part appears only when it has something to tell, and brings its own leading
      // comma.
      if (totals.unread > 0) {
        out_ += ", " + std::to_string(totals.unread) + " unread";
      }
      if (totals.probesSkipped > 0) {
        out_ += ", ";
        appendCount(out_, totals.probesSkipped, "probe");
        out_ += " skipped";
      }
      if (!totals.unresolved.empty()) {
        out_ += ", unresolved:";
        for (const std::string& name : totals.unresolved) {
          out_ += ' ';
          appendTerminalSafe(out_, name, LineBreaks::escape);
        }
      }
      if (roster->untracked() > 0) {
        out_ += ", ";
        appendCount(out_, roster->untracked(), "answer");
        out_ += " from devices beyond " + std::to_string(roster->capacity());
      }
      if (totals.oddSources > 0) {
        out_ += ", ";
        appendCount(out_, totals.oddSources, "answer");
        out_ += " from unspecified or IPv4-mapped sources";
      }
      if (totals.writeError != 0) {
        out_ += ", write error: ";
        out_ += std::strerror(totals.writeError);
      }
      out_ += '\n';
    }
    // Sends the text line, or what is left of the JSON summary after its last piece.
    flush();
  }

  // The base class derives showsInterface() from this, so interface names are looked up too.
  [[nodiscard]] bool keepsRoster() const override { return true; }

 private:
  void begin(WallClock::time_point time) { appendLineStart(out_, time, timestamps_); }

  // "1 new, 2 missing, " where earlier runs are known.
  static std::string knownCounts(const Roster& roster) {
    if (roster.known() == nullptr) {
      return {};
    }
    return std::to_string(roster.newDevices()) + " new, " + std::to_string(roster.missing()) +
           " missing, ";
  }

  // Held by reference, so the console must outlive this output.
  const Console& console_;
  bool json_;
  bool timestamps_;
  bool mac_;
  bool names_;
  std::string out_;
};

}  // namespace

std::unique_ptr<Output> makeEventOutput(const Console& console, const Options& options) {
  return std::make_unique<EventOutput>(console, options);
}

}  // namespace ds
