/*
 * Reads the list of known devices from JSON text and writes it back with what this run saw. While
 * reading, a parser callback turns each entry into a device and drops it from the tree; the outer
 * members are checked only after the parse, and the first problem found is the one reported.
 * Writing merges the earlier list with the roster. Both directions must agree on the members: the
 * reader refuses one it does not know, so a member added to the writer must be added to the reader
 * as well.
 */
#include "files/known_file.hpp"

#include <arpa/inet.h>

#include <array>
#include <nlohmann/json.hpp>

#include "output/json/json_text.hpp"
#include "text/record_text.hpp"

namespace ds {
namespace {

// Written into each file and compared exactly on reading: a change to either makes files already
// written unreadable.
constexpr std::string_view formatName = "device-search known devices";
constexpr std::uint64_t formatVersion = 1;

using Json = nlohmann::json;

// The zone is a member of its own, so an address written with one, such as fe80::1%eth0, is
// refused. The 16 bytes have room for either family, and only the result of the parse is used.
bool isAddressText(const std::string& text) {
  std::array<unsigned char, 16> bytes{};
  return ::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
}

// One entry of "devices"; sets `problem` where it is not one the tool wrote.
KnownDevice readDevice(const Json& entry, std::string& problem) {
  // On a problem the device comes back partly filled, so the caller must look at `problem` before
  // using it.
  KnownDevice device;
  if (!entry.is_object()) {
    problem = "not an object";
    return device;
  }
  // Flags, because a default value can't tell a missing member from a given one: "answers" of 0 is
  // accepted, no "answers" is not.
  bool hasAddress = false;
  bool hasFirst = false;
  bool hasLast = false;
  bool hasAnswers = false;
  bool hasAnswer = false;
  for (const auto& [key, value] : entry.items()) {
    const auto* text = value.get_ptr<const Json::string_t*>();
    std::string* field = nullptr;
    if (key == "answers") {
      // Refuses -1, 2.5 and 2.0, and also a number too large for 64 bits, which the parser holds
      // as floating point.
      if (!value.is_number_unsigned()) {
        problem = "\"answers\" is not a whole number";
        return device;
      }
      device.answers = value.get<std::uint64_t>();
      hasAnswers = true;
      continue;
    }
    // Tested after "answers", the one member that is not a string.
    if (text == nullptr) {
      problem = "\"" + key + "\" is not a string";
      return device;
    }
    if (key == "first_seen" || key == "last_seen") {
      const auto time = parseRfc3339(*text);
      if (!time) {
        problem = "\"" + key + R"(" is not a time such as "2026-12-15T10:47:31.123456Z")";
        return device;
      }
      (key == "first_seen" ? device.firstSeen : device.lastSeen) = *time;
      (key == "first_seen" ? hasFirst : hasLast) = true;
      continue;
    }
    if (key == "last_answer_base64") {
      auto bytes = decodeBase64(*text);
      if (!bytes) {
        problem = "\"last_answer_base64\" is not base64";
        return device;
      }
      device.lastAnswer = std::move(*bytes);
      hasAnswer = true;
      continue;
    }
    if (key == "address") {
      if (!isAddressText(*text)) {
        problem = "\"address\" is not an IP address";
        return device;
      }
      hasAddress = true;
      field = &device.address;
    } else if (key == "zone") {
      field = &device.zone;
    } else if (key == "interface") {
      field = &device.interface;
    } else if (key == "mac") {
      field = &device.mac;
    } else if (key == "vendor") {
      field = &device.vendor;
    } else if (key == "name") {
      field = &device.name;
    } else {
      // Refused rather than ignored, since an unknown member would be lost when the file is
      // written back.
      problem = "unknown member \"" + key + "\"";
      return device;
    }
    *field = *text;
  }
  // Zone, interface, mac, vendor and name are not required, as the writer leaves them out where
  // they are empty.
  const std::array<std::pair<bool, std::string_view>, 5> required{{
      {hasAddress, "address"},
      {hasFirst, "first_seen"},
      {hasLast, "last_seen"},
      {hasAnswers, "answers"},
      {hasAnswer, "last_answer_base64"},
  }};
  for (const auto& [present, name] : required) {
    if (!present) {
      problem = "no \"" + std::string(name) + "\"";
      return device;
    }
  }
  return device;
}

void appendDevice(std::string& out, const KnownDevice& device) {
  JsonObject entry(out);
  entry.string("address", device.address);
  const std::array<std::pair<std::string_view, const std::string*>, 5> optional{{
      {"zone", &device.zone},
      {"interface", &device.interface},
      {"mac", &device.mac},
      {"vendor", &device.vendor},
      {"name", &device.name},
  }};
  for (const auto& [key, value] : optional) {
    if (!value->empty()) {
      entry.string(key, *value);
    }
  }
  // An answer can hold bytes that are not valid UTF-8, which a JSON string can't carry; base64
  // also needs no escaping.
  std::string base64;
  appendBase64(base64, device.lastAnswer);
  entry.string("first_seen", rfc3339(device.firstSeen))
      .string("last_seen", rfc3339(device.lastSeen))
      .number("answers", device.answers)
      .plainString("last_answer_base64", base64);
  entry.close();
}

// The times and the count are those of this run alone; merging them with an earlier entry is left
// to the caller.
KnownDevice fromRun(const Device& device) {
  KnownDevice seen;
  seen.address = device.address;
  seen.zone = device.zone;
  seen.interface = device.interface;
  seen.mac = device.mac;
  seen.vendor = device.vendor;
  seen.name = device.name;
  seen.firstSeen = device.firstSeen;
  seen.lastSeen = device.lastSeen;
  seen.answers = device.answers;
  seen.lastAnswer = device.lastPayload;
  return seen;
}

}  // namespace

KnownFileRead readKnownFile(std::string_view text) {
  KnownFileRead read;
  // Each device is taken out of the tree as soon as it is parsed, so that a file of many devices
  // never stands in memory as a whole tree, only as the devices it holds.
  std::string deviceProblem;
  std::size_t number = 0;
  const auto takeDevice = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    // The root is at depth 0, its members at 1 and the entries of "devices" at 2. An entry is
    // still empty at its start event, so it is taken at its end; a bare number or string in the
    // list comes as a value event and is refused as not an object.
    if (depth != 2 || event == Event::object_start || event == Event::array_start) {
      return true;
    }
    ++number;
    // After the first problem later entries are no longer read, so the message names the earliest
    // bad one, counted from 1.
    if (deviceProblem.empty()) {
      KnownDevice device = readDevice(parsed, deviceProblem);
      if (deviceProblem.empty() && !read.devices.add(std::move(device))) {
        deviceProblem = "listed twice";
      }
      if (!deviceProblem.empty()) {
        deviceProblem = "device " + std::to_string(number) + ": " + deviceProblem;
      }
    }
    // False removes the entry from the tree, so "devices" is an empty array by the time it is
    // checked below.
    return false;
  };
  // The last argument turns exceptions off: a syntax error gives a discarded value instead.
  const Json file = Json::parse(text.begin(), text.end(), takeDevice, false);
  if (file.is_discarded()) {
    read.problem = text.empty() ? "empty" : "not valid JSON";
    return read;
  }
  // A root that is not an object gets end() here, so the next test refuses it like a missing
  // member.
  const auto format = file.is_object() ? file.find("format") : file.end();
  if (format == file.end() || !format->is_string() ||
      format->get_ref<const std::string&>() != formatName) {
    read.problem = "not a known-devices file of device-search";
    return read;
  }
  const auto version = file.find("version");
  if (version == file.end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() != formatVersion) {
    read.problem = "a version of the file this device-search does not read";
    return read;
  }
  const auto devices = file.find("devices");
  // Exactly three members, for the same reason that unknown ones in a device are refused.
  if (devices == file.end() || !devices->is_array() || file.size() != 3) {
    read.problem = "not a known-devices file of device-search";
    return read;
  }
  // Devices read before a bad entry are still in `read.devices`; the list is complete only where
  // `problem` is empty.
  read.problem = std::move(deviceProblem);
  return read;
}

void appendKnownFile(std::string& out, const Roster& roster) {
  out += "{\"format\":";
  appendJsonString(out, formatName);
  out += ",\"version\":" + std::to_string(formatVersion) + ",\"devices\":[";
  // The break comes before each device, so none is followed by a stray comma and an empty list is
  // still valid JSON.
  const char* separator = "\n";
  const auto next = [&] {
    out += separator;
    separator = ",\n";
  };
  if (const KnownDevices* known = roster.known()) {
    const auto& earlier = known->devices();
    for (std::size_t place = 0; place < earlier.size(); ++place) {
      next();
      // `place` is the index in the earlier list; null means that the device did not answer in
      // this run.
      const Device* device = roster.answered(place);
      if (device == nullptr) {
        appendDevice(out, earlier[place]);
        continue;
      }
      KnownDevice updated = fromRun(*device);
      const KnownDevice& before = earlier[place];
      if (updated.interface.empty()) {
        updated.interface = before.interface;
      }
      // What this run did not learn stays as an earlier run knew it.
      for (auto [now, earlier] :
           {std::pair{&updated.mac, &before.mac}, std::pair{&updated.vendor, &before.vendor},
            std::pair{&updated.name, &before.name}}) {
        if (now->empty()) {
          *now = *earlier;
        }
      }
      // With 12 earlier answers and 3 in this run, 15 are written, with the earlier first_seen and
      // this run's last_seen. `updated` is a copy, so the roster keeps its own count.
      updated.firstSeen = before.firstSeen;
      updated.answers += before.answers;
      appendDevice(out, updated);
    }
  }
  for (const Device& device : roster.devices()) {
    // A device without a verdict counts as new. One marked as not new is left to the loop above,
    // since the reader refuses a device listed twice.
    if (device.isNew.value_or(true)) {
      next();
      appendDevice(out, fromRun(device));
    }
  }
  out += "\n]}\n";
}

}  // namespace ds
