/*
 * Turns answers, failures, device changes and run totals into JSON text appended to the caller's
 * string. Each append function opens a JsonObject on that string, lets the add helpers write
 * groups of members into it, then closes it and adds a line feed. Members are written as they are
 * added, so the order of calls is the order of fields. One scratch string is passed through the
 * helpers for reuse and cleared before each use. The summary also writes its device list straight
 * into the string, which may be emptied midway.
 */
#include "output/json/json_records.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/utf8.hpp"
#include "output/failure_message.hpp"
#include "output/json/json_text.hpp"
#include "text/endpoint_text.hpp"
#include "text/record_text.hpp"

namespace ds {
namespace {

// The summary is handed on in pieces of about this size.
constexpr std::size_t summaryChunk = std::size_t{64} * 1024;

// The bytes twice: as text where they are UTF-8, always as base64, so nothing is lost.
void addPayload(JsonObject& record, std::string_view payload, std::string& scratch) {
  // Counts the raw payload bytes, not the characters of the escaped or base64 text.
  record.number("size", payload.size());
  if (isValidUtf8(payload)) {
    record.string("payload", payload);
  } else {
    record.null("payload");
  }
  // The buffer is shared and may hold an earlier address, name or payload, so `payload` must not
  // be a view into it.
  scratch.clear();
  appendBase64(scratch, payload);
  record.plainString("payload_base64", scratch);
}

// An interface name is bytes to the host: where they are not UTF-8, the text shows U+FFFD in
// their place and "<key>_base64" has them exactly.
void addName(JsonObject& record, std::string_view key, std::string_view name,
             std::string& scratch) {
  record.string(key, name);
  if (!isValidUtf8(name)) {
    scratch.clear();
    appendBase64(scratch, name);
    record.plainString(std::string(key) + "_base64", scratch);
  }
}

void addSender(JsonObject& record, const Address& sender, std::string_view zone,
               std::string& scratch) {
  scratch.clear();
  appendAddressText(scratch, sender.get(), sender.size);
  record.string("address", scratch);
  record.number("port", sender.port());
  if (sender.scope() != 0) {
    // Without a zone name the scope number stands in as text: scope 3 gives "zone":"3". The
    // temporary string lives until addName returns, so the view it takes stays valid.
    addName(record, "zone", zone.empty() ? std::to_string(sender.scope()) : std::string(zone),
            scratch);
  }
  // Here scratch holds the address, or base64 text where addName had to add it.
  scratch.clear();
  appendEndpointText(scratch, sender.get(), sender.size, zone);
  record.string("endpoint", scratch);
}

// Who the sender is, each field where it is known: a locally administered address has no maker and
// says so.
void addIdentity(JsonObject& record, std::string_view mac, std::string_view vendor, bool localMac,
                 std::string_view name) {
  // The MAC address gates its details: without one, neither "mac_local" nor "vendor" is written,
  // even if a vendor is set. The name does not depend on it.
  if (!mac.empty()) {
    record.string("mac", mac);
    if (localMac) {
      record.boolean("mac_local", true);
    } else if (!vendor.empty()) {
      record.string("vendor", vendor);
    }
  }
  if (!name.empty()) {
    record.string("name", name);
  }
}

// These words are the values of "kind" that readers of the records match on, and they need not
// equal the enumerator: `full` becomes "roster_full". With no default case, a compiler that checks
// switches can point out a new enumerator that has no word yet.
std::string_view kindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::listen:
      return "listen";
    case FailureKind::dial:
      return "dial";
    case FailureKind::send:
      return "send";
    case FailureKind::tooLong:
      return "too_long";
    case FailureKind::dropped:
      return "dropped";
    case FailureKind::receive:
      return "receive";
    case FailureKind::full:
      return "roster_full";
    case FailureKind::save:
      return "save";
  }
  // Reached only by a value outside the enumerators; the record then has an empty "kind".
  return {};
}

// `signal` covers several signals under one word; the summary names the actual one in its own
// "signal" member.
std::string_view reasonName(EndReason reason) {
  switch (reason) {
    case EndReason::running:
      return "running";
    case EndReason::timeout:
      return "timeout";
    case EndReason::limit:
      return "limit";
    case EndReason::interrupt:
      return "interrupt";
    case EndReason::terminate:
      return "terminate";
    case EndReason::signal:
      return "signal";
    case EndReason::quit:
      return "quit";
    case EndReason::failure:
      return "failure";
  }
  return {};
}

// Shared by device events and the summary's device list, so both describe a device with the same
// fields. It writes neither "type" nor "time", which belong to the event record alone.
void addDeviceFields(JsonObject& record, const Device& device, std::string& scratch) {
  record.string("address", device.address);
  if (!device.zone.empty()) {
    addName(record, "zone", device.zone, scratch);
  }
  if (!device.interface.empty()) {
    addName(record, "interface", device.interface, scratch);
  }
  addIdentity(record, device.mac, device.vendor, device.localMac, device.name);
  if (device.offSubnet) {
    record.boolean("off_subnet", true);
    if (!device.expectedNetwork.empty()) {
      record.string("expected_network", device.expectedNetwork);
    }
  }
  record.string("endpoint", endpointOf(device))
      .number("port", device.lastPort)
      .number("answers", device.answers)
      .string("first_seen", rfc3339(device.firstSeen))
      .string("last_seen", rfc3339(device.lastSeen))
      .boolean("present", device.present);
  // Three states: unset leaves the member out, which is not the same as "new":false.
  if (device.isNew) {
    record.boolean("new", *device.isNew);
  }
  addPayload(record, device.lastPayload, scratch);
}

// The known devices of earlier runs that have not answered in this one, as they were last seen.
std::string missingDevices(const Roster& roster) {
  // The roster must have known devices, since known() is dereferenced unchecked;
  // appendSummaryRecord tests it before calling.
  std::string scratch;
  std::string missing = "[";
  const auto& earlier = roster.known()->devices();
  for (std::size_t place = 0; place < earlier.size(); ++place) {
    // `place` is the index in the known list, and answered() is asked by that same index; a
    // non-null result means the device is not missing.
    if (roster.answered(place) != nullptr) {
      continue;
    }
    const KnownDevice& device = earlier[place];
    // More than the opening bracket means an entry was written. The loop index would not do: if
    // device 0 answered and device 1 did not, device 1 is the first entry and takes no comma.
    if (missing.size() > 1) {
      missing += ',';
    }
    JsonObject entry(missing);
    entry.string("address", device.address);
    if (!device.zone.empty()) {
      entry.string("zone", device.zone);
    }
    for (const auto& [key, value] :
         {std::pair<const char*, std::string_view>{"interface", device.interface},
          {"mac", device.mac},
          {"vendor", device.vendor},
          {"name", device.name}}) {
      if (!value.empty()) {
        entry.string(key, value);
      }
    }
    entry.number("answers", device.answers)
        .string("first_seen", rfc3339(device.firstSeen))
        .string("last_seen", rfc3339(device.lastSeen));
    addPayload(entry, device.lastAnswer, scratch);
    entry.close();
  }
  missing += ']';
  return missing;
}

}  // namespace

// Also supplies the word on the plain event lines, so a change here alters both the JSON and the
// text output.
std::string_view changeName(DeviceChange change) {
  switch (change) {
    case DeviceChange::appeared:
      return "appeared";
    case DeviceChange::changed:
      return "changed";
    case DeviceChange::gone:
      return "gone";
    case DeviceChange::back:
      return "back";
    case DeviceChange::none:
      return "none";
  }
  return {};
}

void appendAnswerRecord(std::string& out, const Answer& answer) {
  std::string scratch;
  JsonObject record(out);
  record.string("type", "answer").string("time", rfc3339(answer.time));
  addSender(record, answer.sender, answer.zone, scratch);
  if (!answer.interface.empty()) {
    addName(record, "interface", answer.interface, scratch);
  }
  const SenderIdentity& identity = answer.identity;
  addIdentity(record, identity.mac, identity.vendor, identity.localMac, identity.name);
  if (answer.offSubnet) {
    record.boolean("off_subnet", true);
  }
  addPayload(record, answer.payload, scratch);
  record.close();
  // A raw line feed can only end a record, because those inside strings are escaped as \n.
  out += '\n';
}

void appendErrorRecord(std::string& out, const Failure& failure, WallClock::time_point time) {
  std::string scratch;
  JsonObject record(out);
  record.string("type", "error")
      .string("time", rfc3339(time))
      .string("kind", kindName(failure.kind))
      .string("message", failureMessage(failure));
  // "size" accompanies a sender only; a failure without one has neither.
  if (failure.sender) {
    addSender(record, *failure.sender, failure.senderZone, scratch);
    record.number("size", failure.size);
  }
  if (failure.kind == FailureKind::dropped) {
    record.number("count", failure.dropped);
  }
  record.close();
  out += '\n';
}

void appendDeviceRecord(std::string& out, DeviceChange change, const Device& device,
                        WallClock::time_point time) {
  std::string scratch;
  JsonObject record(out);
  // The change itself is the record type, as in "type":"gone"; there is no common type for device
  // events.
  record.string("type", changeName(change)).string("time", rfc3339(time));
  addDeviceFields(record, device, scratch);
  record.close();
  out += '\n';
}

// `spill` may empty `out` while the object is still open. That works because JsonObject keeps a
// reference to the string and a first-member flag, not a position in the text.
void appendSummaryRecord(std::string& out, const RunTotals& totals, const Roster& roster,
                         const std::function<void(std::string&)>& spill) {
  std::string scratch;
  JsonObject record(out);
  // Microseconds as a decimal fraction, without the C++ library's floating-point formatting.
  const auto elapsed = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(totals.elapsed).count(), 0);
  std::array<char, 32> seconds{};
  // The padding keeps the fraction right: 2000042 microseconds give 2.000042, not 2.42. The clamp
  // to 0 above rules out a minus sign, and the longest 64-bit value takes 20 characters, well
  // within the array.
  std::snprintf(seconds.data(), seconds.size(), "%" PRId64 ".%06" PRId64, elapsed / 1000000,
                elapsed % 1000000);
  record.string("type", "summary")
      .string("time", rfc3339(totals.ended))
      .string("reason", reasonName(totals.reason));
  if (totals.signal != 0) {
    // sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM, and null for a number it
    // does not know, which shows as "SIG?".
    const char* abbreviation = sigabbrev_np(totals.signal);
    record.string("signal", std::string("SIG") + (abbreviation != nullptr ? abbreviation : "?"));
  }
  // Written raw because number() takes whole numbers only.
  record.raw("elapsed", seconds.data());
  if (totals.targets > 0) {
    record.number("targets", totals.targets);
  }
  if (!totals.unresolved.empty()) {
    std::string names = "[";
    for (const std::string& name : totals.unresolved) {
      if (names.size() > 1) {
        names += ',';
      }
      appendJsonString(names, name);
    }
    names += ']';
    record.raw("unresolved", names);
  }
  record.number("probes", totals.probesSent);
  if (totals.probesSkipped > 0) {
    record.number("probes_skipped", totals.probesSkipped);
  }
  record.number("answers", totals.answers).number("dropped", totals.dropped);
  if (totals.unread > 0) {
    record.number("unread", totals.unread);
  }
  if (totals.writeError != 0) {
    record.string("write_error", std::strerror(totals.writeError));
  }
  if (roster.untracked() > 0) {
    record.number("roster_capacity", roster.capacity())
        .number("untracked_answers", roster.untracked());
  }
  if (totals.oddSources > 0) {
    record.number("odd_source_answers", totals.oddSources);
  }
  // The devices go straight into `out`, which `spill` empties as it grows, so that a long list is
  // never held whole.
  record.raw("devices", "[");
  // A flag is needed here: `out` also holds the members before the list, and may be empty after a
  // spill, so its size does not tell whether a device came before.
  bool first = true;
  for (const Device& device : roster.devices()) {
    if (!first) {
      out += ',';
    }
    first = false;
    JsonObject entry(out);
    addDeviceFields(entry, device, scratch);
    // JsonObject has no closing destructor, so each entry must be closed by hand before the next
    // comma or bracket.
    entry.close();
    // Checked after a whole device, so a piece can exceed the 65536 bytes by up to one entry. Text
    // already waiting in `out` counts too.
    if (out.size() >= summaryChunk) {
      spill(out);
    }
  }
  // Ends the array opened by the raw "[" above; with no devices the member reads "devices":[].
  out += ']';
  // Without known devices the member is absent; with them, but none missing, it is an empty array.
  if (roster.known() != nullptr) {
    record.raw("missing", missingDevices(roster));
  }
  record.close();
  out += '\n';
}

}  // namespace ds
