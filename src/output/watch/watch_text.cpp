/*
 * Turns devices, totals and rates into finished lines of text: each line is built whole in a local
 * string, with names and payloads escaped first, then cut once to the terminal's width by
 * appendCut. The column widths live in a TableLayout that the caller grows through its fit
 * methods; heading and rows only read it. Both work out from layout and width which identity
 * columns show, so the heading and rows of one screen must be given the same two values. The
 * address keys and the answer rate stand apart from the line building and use no layout.
 */
#include "output/watch/watch_text.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <cwchar>

#include "base/utf8.hpp"
#include "text/terminal_text.hpp"

namespace ds {
namespace {

constexpr std::string_view gap = "  ";
// Five digits hold the highest port, 65535.
constexpr std::size_t portWidth = 5;
constexpr std::size_t answersWidth = 7;
constexpr std::size_t clockWidth = 8;
// The longest states, "present" and "changed", take seven.
constexpr std::size_t stateWidth = 7;
// An IPv6 address with a zone fits; a longer one is cut rather than squeezing every answer out.
constexpr std::size_t widestAddress = 48;
constexpr std::size_t widestInterface = 20;
constexpr std::size_t macWidth = 17;  // six bytes; a longer link address is cut
constexpr std::size_t widestVendor = 24;
constexpr std::size_t widestName = 32;
// A column of who a device is shows only where the answer keeps at least this much room.
constexpr std::size_t narrowestAnswer = 20;

// One character of terminal-safe text: its bytes and its columns.
struct Character {
  std::size_t bytes = 1;
  std::size_t columns = 1;
};

Character characterAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) {
    return {};
  }
  const std::size_t length = utf8SequenceLength(text, at);
  if (length == 0) {
    // Where no sequence is found, the byte counts as one character of one column, so that the loop
    // in appendCut still moves forward.
    return {};
  }
  // The mask strips the length bits of the lead byte; each later byte adds six bits. For C3 A9 the
  // length is 2, so C3 & 1F gives 3, and 3 << 6 | 29 gives E9, the letter é.
  char32_t code = lead & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6U) | (static_cast<std::uint8_t>(text[at + i]) & 0x3FU);
  }
  const int columns = ::wcwidth(static_cast<wchar_t>(code));
  // What the locale can't place still takes a cell on the screen.
  return {length, columns < 0 ? 1 : static_cast<std::size_t>(columns)};
}

// Pads on the left up to `width`. A number wider than that is written in full, never cut: 80 in
// five columns gets three spaces, 123456 gets none. The buffer of 24 has room for any 64-bit
// integer, sign included, so the error from to_chars needs no check.
template <typename Number>
void appendRight(std::string& out, Number value, std::size_t width) {
  std::array<char, 24> digits{};
  char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  const auto length = static_cast<std::size_t>(end - digits.data());
  out.append(width > length ? width - length : 0, ' ');
  out.append(digits.data(), end);
}

// Writes the last two digits only, so 7 gives "07" and 123 gives "23". The value must not be
// negative.
void appendTwoDigits(std::string& out, long value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

void appendNumber(std::string& out, std::uint64_t value) { appendRight(out, value, 0); }

// Measured after escaping, since the escaped form is what the row prints and may be longer than
// the name itself.
std::size_t zoneWidth(std::string_view zone) {
  std::string escaped;
  appendTerminalSafeZone(escaped, zone);
  return escaped.size();
}

std::string_view stateName(RowState state) {
  // There is no default case, so that a compiler warning about unhandled enumerators points here
  // when a state is added.
  switch (state) {
    case RowState::present:
      return "present";
    case RowState::appeared:
      return "new";
    case RowState::changed:
      return "changed";
    case RowState::back:
      return "back";
    case RowState::gone:
      return "gone";
  }
  return "";
}

// The address, then '%' and its zone where it has one, zone escaped; '!' in front where it is off
// the subnet of its interface.
void appendDeviceAddress(std::string& out, const Device& device) {
  if (device.offSubnet) {
    out += '!';
  }
  out += device.address;
  if (!device.zone.empty()) {
    out += '%';
    appendTerminalSafeZone(out, device.zone);
  }
}

// Which of the columns of who a device is fit in `width`: each one that leaves the answer its room,
// in the order MAC, VENDOR, NAME.
struct IdentityColumns {
  bool mac = false;
  bool vendor = false;
  bool name = false;
};

// Starts from the room the other columns need: eight of them with seven gaps between, the answer
// at its narrowest. At the starting widths that is 85 columns, so MAC (17 and a gap) shows from a
// width of 104.
IdentityColumns identityColumns(const TableLayout& layout, std::size_t width) {
  std::size_t used = layout.addressWidth + layout.interfaceWidth + portWidth + answersWidth +
                     2 * clockWidth + stateWidth + 7 * gap.size() + narrowestAnswer;
  // Takes the room as it grants it, so the order of the calls below is the order of preference.
  const auto fits = [&](std::size_t column) {
    if (used + column + gap.size() > width) {
      return false;
    }
    used += column + gap.size();
    return true;
  };
  IdentityColumns shown;
  shown.mac = layout.macs && fits(macWidth);
  // A vendor never shows without its MAC. A name can: at the starting widths and 100 columns MAC
  // doesn't fit, but NAME needs only 91.
  shown.vendor = shown.mac && fits(layout.vendorWidth);
  shown.name = layout.names && fits(layout.nameWidth);
  return shown;
}

// The cells of the columns of who a device is that are shown, each followed by a gap; "-" where
// not known.
void appendIdentityCells(std::string& line, const Device& device, const IdentityColumns& shown,
                         const TableLayout& layout) {
  std::string cell;
  const auto put = [&](std::string_view text, std::size_t width) {
    cell.clear();
    appendTerminalSafe(cell, text, LineBreaks::escape);
    appendCut(line, cell.empty() ? "-" : cell, width, true);
    line += gap;
  };
  if (shown.mac) {
    put(device.mac, macWidth);
  }
  if (shown.vendor) {
    // The same choice as in fitIdentity, which measured this text for the column's width.
    put(device.localMac ? std::string_view("(local)") : device.vendor.view(), layout.vendorWidth);
  }
  if (shown.name) {
    put(device.name, layout.nameWidth);
  }
}

}  // namespace

void appendCut(std::string& out, std::string_view text, std::size_t columns, bool pad) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const Character character = characterAt(text, at);
    // A character of no width, such as a combining mark, passes even when the columns are used up,
    // and so stays with the letter before it.
    if (used + character.columns > columns) {
      break;
    }
    used += character.columns;
    at += character.bytes;
  }
  out.append(text.substr(0, at));
  if (pad) {
    // The loop never lets `used` pass `columns`, so the subtraction can't wrap round.
    out.append(columns - used, ' ');
  }
}

void appendClock(std::string& out, WallClock::time_point time) {
  const std::time_t seconds = WallClock::to_time_t(time);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    // As wide as a real time, so that the columns after it stay in line.
    out += "--:--:--";
    return;
  }
  appendTwoDigits(out, local.tm_hour);
  out += ':';
  appendTwoDigits(out, local.tm_min);
  out += ':';
  appendTwoDigits(out, local.tm_sec);
}

// Counts the same '!' and '%' that appendDeviceAddress writes; the two must change together.
void TableLayout::fitAddress(const Device& device) {
  std::size_t width = device.address.size() + (device.offSubnet ? 1 : 0);
  if (!device.zone.empty()) {
    width += 1 + zoneWidth(device.zone);
  }
  addressWidth = std::clamp(width, addressWidth, widestAddress);
}

void TableLayout::fitInterface(std::string_view name) {
  interfaceWidth = std::clamp(zoneWidth(name), interfaceWidth, widestInterface);
}

void TableLayout::fitIdentity(const SenderIdentity& identity) {
  if (!identity.mac.empty()) {
    macs = true;
    std::string vendor;
    appendTerminalSafe(vendor, identity.localMac ? "(local)" : identity.vendor, LineBreaks::escape);
    // Bytes, not columns: text beyond ASCII may get a wider column than it fills, but not a
    // narrower one.
    vendorWidth = std::clamp(vendor.size(), vendorWidth, widestVendor);
  }
  if (!identity.name.empty()) {
    names = true;
    std::string name;
    appendTerminalSafe(name, identity.name, LineBreaks::escape);
    nameWidth = std::clamp(name.size(), nameWidth, widestName);
  }
}

void appendHeading(std::string& out, const TableLayout& layout, std::size_t width) {
  std::string line;
  appendCut(line, "ADDRESS", layout.addressWidth, true);
  line += gap;
  // Numbers stand to the right in the rows, so their headings do too; "ANSWERS" fills its seven
  // columns without padding.
  line.append(portWidth - 4, ' ');
  line += "PORT";
  line += gap;
  appendCut(line, "INTERFACE", layout.interfaceWidth, true);
  line += gap;
  line += "ANSWERS";
  line += gap;
  appendCut(line, "FIRST", clockWidth, true);
  line += gap;
  appendCut(line, "LAST", clockWidth, true);
  line += gap;
  appendCut(line, "STATE", stateWidth, true);
  line += gap;
  const IdentityColumns shown = identityColumns(layout, width);
  if (shown.mac) {
    appendCut(line, "MAC", macWidth, true);
    line += gap;
  }
  if (shown.vendor) {
    appendCut(line, "VENDOR", layout.vendorWidth, true);
    line += gap;
  }
  if (shown.name) {
    appendCut(line, "NAME", layout.nameWidth, true);
    line += gap;
  }
  line += "ANSWER";
  appendCut(out, line, width);
}

void appendDeviceRow(std::string& out, const Device& device, RowState state,
                     const TableLayout& layout, std::size_t width) {
  std::string line;
  std::string cell;
  appendDeviceAddress(cell, device);
  appendCut(line, cell, layout.addressWidth, true);
  line += gap;
  appendRight(line, device.lastPort, portWidth);
  line += gap;
  cell.clear();
  appendTerminalSafeZone(cell, device.interface);
  appendCut(line, cell.empty() ? "-" : cell, layout.interfaceWidth, true);
  line += gap;
  appendRight(line, device.answers, answersWidth);
  line += gap;
  appendClock(line, device.firstSeen);
  line += gap;
  appendClock(line, device.lastSeen);
  line += gap;
  appendCut(line, stateName(state), stateWidth, true);
  line += gap;
  appendIdentityCells(line, device, identityColumns(layout, width), layout);
  // The answer comes last and unpadded, taking whatever width is left; escaping its line breaks
  // keeps the device on one line.
  appendTerminalSafe(line, device.lastPayload, LineBreaks::escape);
  appendCut(out, line, width);
}

std::string probedInterfaces(const ProbeRoute& route) {
  if (route.allInterfaces) {
    return "all";
  }
  if (route.interfaces.empty()) {
    // With targets, the broadcast goes only out of the interfaces named.
    return route.targets.empty() ? "route" : "none";
  }
  std::string names;
  for (const std::string& name : route.interfaces) {
    if (!names.empty()) {
      names += ',';
    }
    appendTerminalSafeZone(names, name);
  }
  return names;
}

void appendHeader(std::string& out, const HeaderFacts& facts, std::size_t width) {
  std::string line = "interfaces: ";
  line += facts.interfaces;
  line += "  probes: ";
  appendNumber(line, facts.probes);
  line += "  devices: ";
  appendNumber(line, facts.present);
  line += " present / ";
  appendNumber(line, facts.devices);
  line += "  answers/s: ";
  // In tenths, by whole numbers: the C++ library's floating-point formatting would add some 170 KB
  // to the program for this one figure.
  // Rounded through chrono rather than llround, which would pull in the maths library.
  using Tenths = std::chrono::duration<std::uint64_t, std::deci>;
  // 2.46 answers a second become 24.6 tenths, rounded to 25 and written as "2.5". A negative rate
  // is raised to zero first, as the count is unsigned.
  const std::uint64_t tenths = std::chrono::round<Tenths>(std::chrono::duration<double>(std::max(
                                                              facts.answersPerSecond, 0.0)))
                                   .count();
  appendNumber(line, tenths / 10);
  line += '.';
  line += static_cast<char>('0' + tenths % 10);
  line += "  elapsed: ";
  const auto elapsed = std::max(facts.elapsed, std::chrono::seconds{0});
  // Hours are neither padded nor wrapped at a day: 4983 seconds give "1:23:03", and 100 hours give
  // "100:00:00".
  appendNumber(line, static_cast<std::uint64_t>(elapsed.count() / 3600));
  line += ':';
  appendTwoDigits(line, static_cast<long>(elapsed.count() / 60 % 60));
  line += ':';
  appendTwoDigits(line, static_cast<long>(elapsed.count() % 60));
  if (facts.dropped > 0) {
    line += "  lost: ";
    appendNumber(line, facts.dropped);
  }
  appendCut(out, line, width);
}

// `first` counts from zero, the text from one: first 25, shown 15 and total 40 give "rows 26-40 of
// 40".
void appendKeyHelp(std::string& out, SortOrder order, std::size_t first, std::size_t shown,
                   std::size_t total, std::size_t width) {
  std::string line = "q quit  s sort: ";
  line += order == SortOrder::address ? "address" : "first seen";
  line += "  Up/Down PgUp/PgDn Home/End scroll  ";
  if (shown == 0) {
    line += "no devices yet";
  } else {
    line += "rows ";
    appendNumber(line, first + 1);
    line += '-';
    appendNumber(line, first + shown);
    line += " of ";
    appendNumber(line, total);
  }
  appendCut(out, line, width);
}

AddressKey addressKey(std::string_view address) {
  AddressKey key{};
  // inet_pton needs a terminating null, which a string_view doesn't promise.
  const std::string text(address);
  std::array<std::uint8_t, 4> v4{};
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) {
    key[10] = 0xFF;
    key[11] = 0xFF;
    std::copy(v4.begin(), v4.end(), key.begin() + 12);
  } else if (::inet_pton(AF_INET6, text.c_str(), key.data()) != 1) {
    key.fill(0xFF);
  }
  return key;
}

// Times must not go backwards. With a window of 10 s and samples at 0, 5, 10 and 16 s, the last
// one drops the sample at 0, because the one at 5 is already 11 s old; the rate then spans 5 to
// 16.
void AnswerRate::add(Clock::time_point time, std::uint64_t answers) {
  samples_.emplace_back(time, answers);
  // The oldest sample kept is the newest one that still reaches back a whole window.
  while (samples_.size() > 2 && time - samples_[1].first >= window_) {
    samples_.pop_front();
  }
}

double AnswerRate::perSecond() const {
  if (samples_.size() < 2) {
    return 0;
  }
  const auto& [from, before] = samples_.front();
  const auto& [to, now] = samples_.back();
  const std::chrono::duration<double> span = to - from;
  // The running count must never fall, as the difference is unsigned. From 100 to 125 answers over
  // 10 s is 2.5; two samples at the same instant give 0 instead of a division by zero.
  return span.count() > 0 ? static_cast<double>(now - before) / span.count() : 0;
}

}  // namespace ds
