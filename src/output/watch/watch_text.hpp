// The texts of the live device table (--watch): its header, column heading, rows and key help, each
// one terminal line cut to a width, and the orders and rates behind them. Kept apart from the
// drawing so that they can be checked without a terminal.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "search/roster.hpp"
#include "search/seek.hpp"

namespace ds {

// Appends the longest start of `text` that fits in `columns`, then spaces up to `columns` where
// `pad` is set. Columns are counted as a UTF-8 terminal does, by wcwidth, so LC_CTYPE must be
// UTF-8 for anything beyond ASCII; `text` must already be terminal safe. A wide character that
// would straddle the edge is left out.
void appendCut(std::string& out, std::string_view text, std::size_t columns, bool pad = false);

// What a row shows in its state column. A new, changed or returning device is marked for a few
// seconds, and stays present after that.
enum class RowState { present, appeared, changed, back, gone };

// Local time of day, "HH:MM:SS".
void appendClock(std::string& out, WallClock::time_point time);

// The widths of the columns that grow with what they hold. The columns of who a device is (MAC,
// VENDOR, NAME) are there once a device has that known, and only as the width allows.
struct TableLayout {
  std::size_t addressWidth = 7;    // "ADDRESS"
  std::size_t interfaceWidth = 9;  // "INTERFACE"
  bool macs = false;
  std::size_t vendorWidth = 6;  // "VENDOR"
  bool names = false;
  std::size_t nameWidth = 4;  // "NAME"

  void fitAddress(const Device& device);
  void fitInterface(std::string_view name);
  void fitIdentity(const SenderIdentity& identity);
};

// "ADDRESS  PORT  INTERFACE  ANSWERS  FIRST  LAST  STATE  [MAC  VENDOR  NAME  ]ANSWER", aligned
// with the rows.
void appendHeading(std::string& out, const TableLayout& layout, std::size_t width);

// One device on one line: every column, its last answer escaped onto the line, all of it cut to
// `width` columns.
void appendDeviceRow(std::string& out, const Device& device, RowState state,
                     const TableLayout& layout, std::size_t width);

// What the interfaces column of the header says: "route", "all" or the names.
std::string probedInterfaces(const ProbeRoute& route);

struct HeaderFacts {
  std::string_view interfaces;
  std::uint64_t probes = 0;
  std::size_t present = 0;
  std::size_t devices = 0;
  double answersPerSecond = 0;
  std::chrono::seconds elapsed{};
  std::uint64_t dropped = 0;
};

// "interfaces: route  probes: 12  devices: 3 present / 4  answers/s: 2.5  elapsed: 0:01:23", and
// the answers lost where there were any.
void appendHeader(std::string& out, const HeaderFacts& facts, std::size_t width);

enum class SortOrder { address, firstSeen };

// The key line: the keys, the order and which rows show, e.g. "rows 1-25 of 40".
void appendKeyHelp(std::string& out, SortOrder order, std::size_t first, std::size_t shown,
                   std::size_t total, std::size_t width);

// Addresses in numeric order: IPv4 (as IPv4-mapped IPv6) before IPv6; unreadable text last.
using AddressKey = std::array<std::uint8_t, 16>;
AddressKey addressKey(std::string_view address);

// Answers per second over the last `window`, from samples of the running count.
class AnswerRate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AnswerRate(Clock::duration window) : window_(window) {}

  void add(Clock::time_point time, std::uint64_t answers);
  [[nodiscard]] double perSecond() const;

 private:
  Clock::duration window_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace ds
