/*
 * Writes answers, errors, device changes and the final summary as JSON, one object per line. Each
 * public append function fills an ordered object, starting with its type and time, and passes it
 * to append, which serialises it and ends the line. Senders, payloads and devices go through
 * shared helpers, so the same keys mean the same in every record that has them. Keys that don't
 * apply are mostly left out rather than written empty.
 */
#include "json_records.hpp"

#include <nlohmann/json.hpp>

#include "endpoint_text.hpp"
#include "record_text.hpp"
#include "utf8.hpp"

namespace ds {
namespace {

// Keys in the order they are written, so records read the same every time.
using Json = nlohmann::ordered_json;

std::string base64(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

// The bytes twice: as text where they are UTF-8, always as base64, so nothing is lost.
void addPayload(Json& record, std::string_view payload) {
  // Counts bytes, not characters: é gives size 2 and base64 w6k=. The single byte 0xFF gives size
  // 1, a null payload and /w==.
  record["size"] = payload.size();
  record["payload"] = isValidUtf8(payload) ? Json(std::string(payload)) : Json(nullptr);
  record["payload_base64"] = base64(payload);
}

void addSender(Json& record, const Address& sender, std::string_view zone) {
  std::string address;
  appendAddressText(address, sender.get(), sender.size);
  record["address"] = address;
  record["port"] = sender.port();
  // Scope 0 means there is no zone to name. Otherwise the name is preferred and the number stands
  // in for it: scope 3 without a name gives "3", a string in both cases.
  if (sender.scope() != 0) {
    record["zone"] = zone.empty() ? std::to_string(sender.scope()) : std::string(zone);
  }
  record["endpoint"] = endpointText(sender, zone);
}

std::string_view kindName(FailureKind kind) {
  // There is no default, so compilers that check switches over enums can point out a kind added
  // without a name. The return after the switch covers values outside the enum.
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

// These words end up in the summary's "reason", so changing one changes the output format.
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

// Shared by device changes and the summary. It must not set "type" or "time", because
// appendDeviceRecord merges these fields over its own and would lose them.
Json deviceFields(const Device& device) {
  Json record;
  record["address"] = device.address;
  if (!device.zone.empty()) {
    record["zone"] = device.zone;
  }
  if (!device.interface.empty()) {
    record["interface"] = device.interface;
  }
  record["endpoint"] = device.endpoint;
  record["port"] = device.lastPort;
  record["answers"] = device.answers;
  record["first_seen"] = rfc3339(device.firstSeen);
  record["last_seen"] = rfc3339(device.lastSeen);
  record["present"] = device.present;
  // The size and payload are those of the device's latest answer, not a sum over its answers.
  addPayload(record, device.lastPayload);
  return record;
}

void append(std::string& out, const Json& record) {
  // Invalid UTF-8 can only come from interface names; it becomes U+FFFD rather than an abort.
  out += record.dump(-1, ' ', false, Json::error_handler_t::replace);
  // An indent of -1 keeps the object on one line, and line feeds inside strings are escaped, so
  // this is the only one in a record and readers can split the output by lines.
  out += '\n';
}

}  // namespace

// The name serves as the "type" of a device record, beside "answer", "error" and "summary", so a
// new one must differ from those.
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
  Json record;
  record["type"] = "answer";
  record["time"] = rfc3339(answer.time);
  addSender(record, answer.sender, answer.zone);
  if (!answer.interface.empty()) {
    record["interface"] = answer.interface;
  }
  addPayload(record, answer.payload);
  append(out, record);
}

void appendErrorRecord(std::string& out, const Failure& failure, WallClock::time_point time) {
  Json record;
  record["type"] = "error";
  record["time"] = rfc3339(time);
  record["kind"] = kindName(failure.kind);
  record["message"] = failureMessage(failure);
  // An error without a sender gets neither the address fields nor a size, so a reader must not
  // expect them in every error.
  if (failure.sender) {
    addSender(record, *failure.sender, failure.senderZone);
    record["size"] = failure.size;
  }
  // The count is written for this kind alone; elsewhere the key is absent rather than 0.
  if (failure.kind == FailureKind::dropped) {
    record["count"] = failure.dropped;
  }
  append(out, record);
}

void appendDeviceRecord(std::string& out, DeviceChange change, const Device& device,
                        WallClock::time_point time) {
  Json record;
  record["type"] = changeName(change);
  record["time"] = rfc3339(time);
  // Adds the device's keys behind "type" and "time", which keep their place at the front.
  record.update(deviceFields(device));
  append(out, record);
}

void appendSummaryRecord(std::string& out, const RunTotals& totals, const Roster& roster) {
  Json record;
  record["type"] = "summary";
  record["time"] = rfc3339(totals.ended);
  record["reason"] = reasonName(totals.reason);
  // Seconds as a fraction: a run of 2500 ms gives 2.5.
  record["elapsed"] = std::chrono::duration<double>(totals.ended - totals.started).count();
  record["probes"] = totals.probesSent;
  record["answers"] = totals.answers;
  record["dropped"] = totals.dropped;
  // Made an array from the start, so that a run without devices writes [] and not null.
  Json devices = Json::array();
  for (const Device& device : roster.devices()) {
    devices.push_back(deviceFields(device));
  }
  record["devices"] = std::move(devices);
  append(out, record);
}

}  // namespace ds
