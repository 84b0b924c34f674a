/*
 * Writes answers, failures, device changes and the run summary as JSON objects, one to a line, at
 * the end of the caller's string. The record functions open a JsonObject on that string, let the
 * helpers add the members they have in common, then close it and append the line feed. Members
 * appear in the order of the calls, and commas are handled by JsonObject, so a helper can be
 * called at any point while the object is open. The summary gathers its device array in a string
 * of its own before adding it.
 */
#include "output/json_records.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "text/endpoint_text.hpp"
#include "text/json_text.hpp"
#include "text/record_text.hpp"
#include "base/utf8.hpp"

namespace ds {
namespace {

// The bytes twice: as text where they are UTF-8, always as base64, so nothing is lost.
void addPayload(JsonObject& record, std::string_view payload, std::string& scratch) {
  record.number("size", payload.size());
  if (isValidUtf8(payload)) {
    record.string("payload", payload);
  } else {
    // The key stays in the record even when the bytes are not UTF-8, so a reader finds null there
    // and turns to the base64 member.
    record.null("payload");
  }
  // The caller's scratch string may still hold an endpoint or an earlier payload, and appendBase64
  // adds to what is there.
  scratch.clear();
  appendBase64(scratch, payload);
  record.plainString("payload_base64", scratch);
}

void addSender(JsonObject& record, const Address& sender, std::string_view zone,
               std::string& scratch) {
  scratch.clear();
  appendAddressText(scratch, sender.get(), sender.size);
  record.string("address", scratch);
  record.number("port", sender.port());
  if (sender.scope() != 0) {
    // Both branches make a std::string, so the value lives until the call returns; a view of the
    // number's text would be left dangling. An empty zone with scope 2 gives "zone":"2".
    record.string("zone", zone.empty() ? std::to_string(sender.scope()) : std::string(zone));
  }
  // The address has been copied into the record by now, so the same string can be used for the
  // endpoint.
  scratch.clear();
  appendEndpointText(scratch, sender.get(), sender.size, zone);
  record.string("endpoint", scratch);
}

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
  }
  return {};
}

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
    case EndReason::quit:
      return "quit";
    case EndReason::failure:
      return "failure";
  }
  return {};
}

// Expects an open record and leaves it open: the event record has put its type and time in front,
// while the summary's entries start here.
void addDeviceFields(JsonObject& record, const Device& device, std::string& scratch) {
  record.string("address", device.address);
  if (!device.zone.empty()) {
    record.string("zone", device.zone);
  }
  if (!device.interface.empty()) {
    record.string("interface", device.interface);
  }
  record.string("endpoint", device.endpoint)
      .number("port", device.lastPort)
      .number("answers", device.answers)
      .string("first_seen", rfc3339(device.firstSeen))
      .string("last_seen", rfc3339(device.lastSeen))
      .boolean("present", device.present);
  addPayload(record, device.lastPayload, scratch);
}

}  // namespace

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
    record.string("interface", answer.interface);
  }
  addPayload(record, answer.payload, scratch);
  record.close();
  out += '\n';
}

void appendErrorRecord(std::string& out, const Failure& failure, WallClock::time_point time) {
  std::string scratch;
  JsonObject record(out);
  record.string("type", "error")
      .string("time", rfc3339(time))
      .string("kind", kindName(failure.kind))
      .string("message", failureMessage(failure));
  // The size is written only along with a sender; a failure without one has neither.
  if (failure.sender) {
    addSender(record, *failure.sender, failure.senderZone, scratch);
    record.number("size", failure.size);
  }
  // Only this kind has a count; the others leave the member out rather than show a number that
  // means nothing for them.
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
  // The name of the change serves as the type, so a reader tells device events from answers and
  // errors by that one member.
  record.string("type", changeName(change)).string("time", rfc3339(time));
  addDeviceFields(record, device, scratch);
  record.close();
  out += '\n';
}

void appendSummaryRecord(std::string& out, const RunTotals& totals, const Roster& roster) {
  std::string scratch;
  JsonObject record(out);
  // Microseconds as a decimal fraction, without the C++ library's floating-point formatting.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(totals.ended - totals.started).count();
  std::array<char, 32> seconds{};
  // PRId64 needs exactly a 64-bit integer, while the type of count() is left to the library, hence
  // the casts. With the padding, 1050000 microseconds give "1.050000".
  std::snprintf(seconds.data(), seconds.size(), "%" PRId64 ".%06" PRId64,
                static_cast<std::int64_t>(elapsed / 1000000),
                static_cast<std::int64_t>(elapsed % 1000000));
  record.string("type", "summary")
      .string("time", rfc3339(totals.ended))
      .string("reason", reasonName(totals.reason))
      .raw("elapsed", seconds.data());
  // Zero targets leave the member out, whereas the counts below are written even when they are 0.
  if (totals.targets > 0) {
    record.number("targets", totals.targets);
  }
  record.number("probes", totals.probesSent)
      .number("answers", totals.answers)
      .number("dropped", totals.dropped);
  // The array is built apart because raw() takes a finished value; the whole list is therefore in
  // memory before it is copied into the record.
  std::string devices = "[";
  for (const Device& device : roster.devices()) {
    // Only the opening bracket is there before the first device, so a length of 1 means that no
    // comma is due.
    if (devices.size() > 1) {
      devices += ',';
    }
    // This object writes into `devices`, not `out`, so it does not disturb the summary object that
    // is still open there. It must be closed before the next comma or the bracket is added.
    JsonObject entry(devices);
    addDeviceFields(entry, device, scratch);
    entry.close();
  }
  devices += ']';
  record.raw("devices", devices);
  record.close();
  out += '\n';
}

}  // namespace ds
