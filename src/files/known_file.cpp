#include "files/known_file.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <iterator>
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
  KnownDevice device;
  if (!entry.is_object()) {
    problem = "not an object";
    return device;
  }
  bool hasAddress = false;
  bool hasFirst = false;
  bool hasLast = false;
  bool hasAnswers = false;
  bool hasAnswer = false;
  for (const auto& [key, value] : entry.items()) {
    const auto* text = value.get_ptr<const Json::string_t*>();
    std::string* field = nullptr;
    if (key == "answers") {
      if (!value.is_number_unsigned()) {
        problem = "\"answers\" is not a whole number";
        return device;
      }
      device.answers = value.get<std::uint64_t>();
      hasAnswers = true;
      continue;
    }
    if (key == "off_subnet") {
      if (!value.is_boolean()) {
        problem = "\"off_subnet\" is not true or false";
        return device;
      }
      device.offSubnet = value.get<bool>();
      continue;
    }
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
      bytes->resize(std::min(bytes->size(), keptAnswerBytes));
      device.lastAnswer = std::move(*bytes);
      hasAnswer = true;
      continue;
    }
    SharedText* shared = nullptr;
    if (key == "address") {
      if (!isAddressText(*text)) {
        problem = "\"address\" is not an IP address";
        return device;
      }
      hasAddress = true;
      field = &device.address;
    } else if (key == "zone") {
      shared = &device.zone;
    } else if (key == "interface") {
      shared = &device.interface;
    } else if (key == "mac") {
      field = &device.mac;
    } else if (key == "vendor") {
      shared = &device.vendor;
    } else if (key == "name") {
      field = &device.name;
    } else if (key == "expected_network") {
      shared = &device.expectedNetwork;
    } else {
      problem = "unknown member \"" + key + "\"";
      return device;
    }
    if (shared != nullptr) {
      *shared = *text;
    } else {
      *field = *text;
    }
  }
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
  const std::array<std::pair<std::string_view, std::string_view>, 5> optional{{
      {"zone", device.zone},
      {"interface", device.interface},
      {"mac", device.mac},
      {"vendor", device.vendor},
      {"name", device.name},
  }};
  for (const auto& [key, value] : optional) {
    if (!value.empty()) {
      entry.string(key, value);
    }
  }
  if (device.offSubnet) {
    entry.boolean("off_subnet", true);
    if (!device.expectedNetwork.empty()) {
      entry.string("expected_network", device.expectedNetwork);
    }
  }
  std::string base64;
  appendBase64(base64, device.lastAnswer);
  entry.string("first_seen", rfc3339(device.firstSeen))
      .string("last_seen", rfc3339(device.lastSeen))
      .number("answers", device.answers)
      .plainString("last_answer_base64", base64);
  entry.close();
}

KnownDevice fromRun(const Device& device) {
  KnownDevice seen;
  seen.address = device.address;
  seen.zone = device.zone;
  seen.interface = device.interface;
  seen.mac = device.mac;
  seen.vendor = device.vendor;
  seen.name = device.name;
  seen.offSubnet = device.offSubnet;
  seen.expectedNetwork = device.expectedNetwork;
  seen.firstSeen = device.firstSeen;
  seen.lastSeen = device.lastSeen;
  seen.answers = device.answers;
  seen.lastAnswer = device.lastPayload.substr(0, keptAnswerBytes);
  return seen;
}

// The bytes of a file, read a block at a time, for the parser.
class FileBytes {
 public:
  explicit FileBytes(const Fd& file) : file_(file) {}

  // Nothing left, or a read failed.
  [[nodiscard]] bool atEnd() {
    if (at_ == size_ && !ended_) {
      fill();
    }
    return at_ == size_;
  }
  [[nodiscard]] char current() const { return block_[at_]; }
  void next() { ++at_; }
  [[nodiscard]] bool empty() const { return total_ == 0; }
  [[nodiscard]] const std::optional<SysError>& failure() const { return failure_; }

 private:
  void fill() {
    at_ = 0;
    size_ = 0;
    for (;;) {
      const ssize_t got = ::read(file_.get(), block_.data(), block_.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        failure_ = SysError{"read", errno};
      }
      if (got <= 0) {
        ended_ = true;
        return;
      }
      size_ = static_cast<std::size_t>(got);
      total_ += size_;
      return;
    }
  }

  const Fd& file_;
  std::array<char, 65536> block_{};
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  std::size_t total_ = 0;
  bool ended_ = false;
  std::optional<SysError> failure_;
};

// FileBytes as an input iterator; the one made without bytes is the end.
class FileIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  FileIterator() = default;
  explicit FileIterator(FileBytes& bytes) : bytes_(&bytes) {}

  char operator*() const { return bytes_->current(); }
  FileIterator& operator++() {
    bytes_->next();
    return *this;
  }
  bool operator==(const FileIterator& other) const { return atEnd() == other.atEnd(); }

 private:
  [[nodiscard]] bool atEnd() const { return bytes_ == nullptr || bytes_->atEnd(); }

  FileBytes* bytes_ = nullptr;
};

template <typename Iterator>
KnownFileRead readFrom(Iterator begin, Iterator end, const std::function<bool()>& empty,
                       WallClock::time_point forgetBefore) {
  KnownFileRead read;
  // Each device is taken out of the tree as soon as it is parsed, so that a file of many devices
  // never stands in memory as a whole tree, only as the devices it holds.
  std::string deviceProblem;
  std::size_t number = 0;
  const auto takeDevice = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (depth != 2 || event == Event::object_start || event == Event::array_start) {
      return true;
    }
    ++number;
    if (deviceProblem.empty()) {
      KnownDevice device = readDevice(parsed, deviceProblem);
      if (deviceProblem.empty() && !read.devices.add(std::move(device))) {
        deviceProblem = "listed twice";
      }
      // A file of far more devices than are kept never stands whole in memory.
      if (read.devices.size() >= 2 * knownCapacity) {
        read.overBound += read.devices.trim(forgetBefore, knownCapacity);
      }
      if (!deviceProblem.empty()) {
        deviceProblem = "device " + std::to_string(number) + ": " + deviceProblem;
      }
    }
    return false;
  };
  const Json file = Json::parse(std::move(begin), std::move(end), takeDevice, false);
  if (file.is_discarded()) {
    read.problem = empty() ? "empty" : "not valid JSON";
    return read;
  }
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
  if (devices == file.end() || !devices->is_array() || file.size() != 3) {
    read.problem = "not a known-devices file of device-search";
    return read;
  }
  read.problem = std::move(deviceProblem);
  if (read.problem.empty()) {
    read.overBound += read.devices.trim(forgetBefore, knownCapacity);
  }
  return read;
}

}  // namespace

KnownFileRead readKnownFile(std::string_view text, WallClock::time_point forgetBefore) {
  return readFrom(
      text.begin(), text.end(), [&] { return text.empty(); }, forgetBefore);
}

KnownFileRead readKnownFile(const Fd& file, WallClock::time_point forgetBefore) {
  FileBytes bytes(file);
  KnownFileRead read = readFrom(
      FileIterator(bytes), FileIterator(), [&] { return bytes.empty(); }, forgetBefore);
  read.failure = bytes.failure();
  return read;
}

KeptDevices keptDevices(const Roster& roster, WallClock::time_point forgetBefore) {
  std::vector<WallClock::time_point> seen;
  const KnownDevices* known = roster.known();
  const std::size_t earlier = known != nullptr ? known->size() : 0;
  seen.reserve(earlier + roster.size());
  for (std::size_t place = 0; place < earlier; ++place) {
    const Device* device = roster.answered(place);
    seen.push_back(device != nullptr ? device->lastSeen : known->devices()[place].lastSeen);
  }
  for (const Device& device : roster.devices()) {
    if (device.isNew.value_or(true)) {
      seen.push_back(device.lastSeen);
    }
  }
  std::vector<bool> kept = latest(seen, forgetBefore, knownCapacity);
  KeptDevices result;
  result.known.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(earlier));
  auto next = kept.begin() + static_cast<std::ptrdiff_t>(earlier);
  result.run.reserve(roster.size());
  for (const Device& device : roster.devices()) {
    result.run.push_back(device.isNew.value_or(true) && *next++);
  }
  return result;
}

KnownFileParts::KnownFileParts(const Roster& roster, WallClock::time_point forgetBefore)
    : roster_(roster), kept_(keptDevices(roster, forgetBefore)) {}

bool KnownFileParts::operator()(std::string& out) {
  if (!started_) {
    started_ = true;
    out += "{\"format\":";
    appendJsonString(out, formatName);
    out += ",\"version\":" + std::to_string(formatVersion) + ",\"devices\":[";
    return true;
  }
  const auto next = [&] {
    out += first_ ? "\n" : ",\n";
    first_ = false;
  };
  const KnownDevices* known = roster_.known();
  for (; known != nullptr && knownAt_ < known->size(); ++knownAt_) {
    if (!kept_.known[knownAt_]) {
      continue;
    }
    next();
    const KnownDevice& before = known->devices()[knownAt_];
    const Device* device = roster_.answered(knownAt_);
    if (device == nullptr) {
      appendDevice(out, before);
      ++knownAt_;
      return true;
    }
    KnownDevice updated = fromRun(*device);
    if (updated.interface.empty()) {
      updated.interface = before.interface;
    }
    // What this run did not learn stays as an earlier run knew it.
    for (auto [now, earlier] :
         {std::pair{&updated.mac, &before.mac}, std::pair{&updated.name, &before.name}}) {
      if (now->empty()) {
        *now = *earlier;
      }
    }
    if (updated.vendor.empty()) {
      updated.vendor = before.vendor;
    }
    updated.firstSeen = before.firstSeen;
    updated.answers += before.answers;
    appendDevice(out, updated);
    ++knownAt_;
    return true;
  }
  const auto& devices = roster_.devices();
  for (; runAt_ < devices.size(); ++runAt_) {
    if (kept_.run[runAt_]) {
      next();
      appendDevice(out, fromRun(devices[runAt_]));
      ++runAt_;
      return true;
    }
  }
  out += "\n]}\n";
  return false;
}

void appendKnownFile(std::string& out, const Roster& roster, WallClock::time_point forgetBefore) {
  KnownFileParts parts(roster, forgetBefore);
  while (parts(out)) {
  }
}

}  // namespace ds
