/*
 * Checks the text of a live device table: its header, headings, rows and key help, and the sort
 * key and answer rate behind them. The append functions add to a string and cut at a width given
 * in terminal columns, which are not bytes: a wide character takes two and a combining accent
 * none. A TableLayout is first fitted to the devices to be shown, then handed to the heading and
 * to the rows, which is what keeps them aligned. The fixture pins the character locale and the
 * time zone, since widths and clock times depend on both.
 */
#include "output/watch/watch_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

namespace ds {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// Columns are counted as on a UTF-8 terminal, and clocks read in UTC, whatever the test runs in.
class WatchText : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const char* const zone = std::getenv("TZ");
    // The value is copied before setenv below, which may make the pointer from getenv invalid. An
    // unset TZ is kept apart from an empty one, so that TearDown can restore either.
    savedZone_ = zone == nullptr ? std::nullopt : std::optional<std::string>(zone);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  void TearDown() override {
    std::setlocale(LC_CTYPE, "C");
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> savedZone_;
};

// Columns as the C library counts them, apart from the code under test.
std::size_t columnsOf(const std::string& text) {
  // A wide character comes from at least one byte, so the byte count is always room enough. No
  // terminator is needed, as the length is passed on to wcswidth.
  std::wstring wide(text.size(), L'\0');
  const std::size_t length = std::mbstowcs(wide.data(), text.c_str(), wide.size());
  if (length == static_cast<std::size_t>(-1)) {
    ADD_FAILURE() << "not UTF-8: " << text;
    return 0;
  }
  // The result is -1 if a character is not printable, so a raw control byte that slipped through
  // unescaped fails the check below.
  const int columns = ::wcswidth(wide.data(), length);
  EXPECT_GE(columns, 0) << text;
  return static_cast<std::size_t>(columns);
}

const WallClock::time_point morning = sys_days{2026y / December / 15} + 10h + 47min + 31s;

Device printer() {
  Device device;
  device.address = "198.51.100.2";
  device.interface = "ds0";
  device.lastPort = 40001;
  device.answers = 3;
  device.firstSeen = morning;
  // Shown as 10:47:35 in the rows below: the part of a second is cut off, not rounded up.
  device.lastSeen = morning + 4s + 900ms;
  device.lastPayload = "printer-3 ready\n";
  return device;
}

TEST_F(WatchText, CutCountsColumnsNotBytes) {
  const struct {
    std::string text;
    std::size_t columns;
    bool pad;
    std::string shown;
  } cases[] = {
      {"abcdef", 4, false, "abcd"},
      {"abc", 6, false, "abc"},
      {"abc", 6, true, "abc   "},
      {"", 0, true, ""},
      // Two columns each: one that would straddle the edge is left out, and the gap padded.
      {"\u4e2d\u6587x", 3, false, "\u4e2d"},
      {"\u4e2d\u6587x", 3, true, "\u4e2d "},
      {"\u4e2d\u6587x", 5, false, "\u4e2d\u6587x"},
      // A combining accent takes no column and stays with its letter.
      {"e\u0301t\u00e9", 2, true, "e\u0301t"},
      {"e\u0301t\u00e9", 3, true, "e\u0301t\u00e9"},
      {R"(ab\x1B[31m)", 5, false, R"(ab\x1)"},
  };
  for (const auto& c : cases) {
    // The bar shows that text is added after what the string already holds and that the width
    // counts the new text only.
    std::string out = "|";
    appendCut(out, c.text, c.columns, c.pad);
    EXPECT_EQ(out, "|" + c.shown) << c.text << " in " << c.columns;
    if (c.pad) {
      // The bar's own column is taken off before the comparison.
      EXPECT_EQ(columnsOf(out) - 1, c.columns) << c.text;
    }
  }
}

TEST_F(WatchText, RowsAlignWithTheHeadingAndCutAtTheWidth) {
  Device linkLocal = printer();
  linkLocal.address = "fe80::10";
  linkLocal.zone = "ds0";
  linkLocal.lastPort = 9981;
  linkLocal.answers = 12345;
  linkLocal.lastPayload = "VT\x01\x1B[31m red \u4e2d\u6587\r\n";
  Device oddZone = printer();
  oddZone.zone = "e\x1Bx";
  oddZone.interface = "";
  oddZone.lastPayload = "";

  TableLayout layout;
  for (const Device* device : {&linkLocal, &oddZone}) {
    layout.fitAddress(*device);
    layout.fitInterface(device->interface);
  }
  // Nine columns, as wide as the heading INTERFACE, so this name leaves the column as it is.
  layout.fitInterface("wlp0s20f3");

  const struct {
    const Device* device;
    RowState state;
    std::size_t width;
    std::string shown;
  } cases[] = {
      {&linkLocal, RowState::present, 200,
       "fe80::10%ds0          9981  ds0          12345  10:47:31  10:47:35  present  "
       R"(VT\x01\x1B[31m red )"
       "\u4e2d\u6587"
       R"(\x0D\x0A)"},
      // The second wide character would reach past column 99.
      {&linkLocal, RowState::gone, 99,
       "fe80::10%ds0          9981  ds0          12345  10:47:31  10:47:35  gone     "
       R"(VT\x01\x1B[31m red )"
       "\u4e2d"},
      {&linkLocal, RowState::changed, 20, "fe80::10%ds0        "},
      // An interface known by no name shows as "-"; an empty answer leaves its column empty.
      {&oddZone, RowState::appeared, 200,
       R"(198.51.100.2%e\x1Bx)"
       "  40001  -                3  10:47:31  10:47:35  new      "},
      {&oddZone, RowState::back, 0, ""},
  };
  // In the row cut at 99, the answer starts after 77 columns and its escaped beginning takes 19,
  // which makes 96. The first wide character ends at 98, and the second would need 100.
  for (const auto& c : cases) {
    std::string row;
    appendDeviceRow(row, *c.device, c.state, layout, c.width);
    EXPECT_EQ(row, c.shown) << c.width;
    EXPECT_LE(columnsOf(row), c.width);
  }

  std::string heading;
  appendHeading(heading, layout, 200);
  EXPECT_EQ(heading,
            "ADDRESS               PORT  INTERFACE  ANSWERS  FIRST     LAST      STATE    ANSWER");
  // The heading is appended, so the earlier one has to be cleared away.
  heading.clear();
  appendHeading(heading, layout, 9);
  EXPECT_EQ(heading, "ADDRESS  ");
}

TEST_F(WatchText, WhoADeviceIsShowsAsTheWidthAllows) {
  Device known = printer();
  known.mac = "00:1a:7c:42:00:01";
  // At 26 columns this is longer than the 24 a vendor gets, so its last two characters are cut.
  known.vendor = "Hirschmann Multimedia B.V.";
  known.name = "hall-camera.lab";
  Device local = printer();
  local.mac = "02:00:5e:10:00:01";
  // A local address has no vendor to show, so the cell reads "(local)" rather than "-".
  local.localMac = true;
  Device unknown = printer();

  TableLayout layout;
  // The address is 12 columns wide, which gives the 70 columns counted below.
  layout.fitAddress(known);
  for (const Device* device : {&known, &local, &unknown}) {
    layout.fitIdentity({.mac = device->mac,
                        .vendor = device->vendor,
                        .localMac = device->localMac,
                        .name = device->name});
  }
  // The columns before them take 70 and the answer keeps 20: MAC needs 109, VENDOR (cut to 24)
  // 135, NAME 152.
  const struct {
    std::size_t width;
    const char* heading;  // after STATE
    const char* known;    // the cells after the state
    const char* local;
    const char* unknown;
  } cases[] = {
      {200, "MAC                VENDOR                    NAME             ANSWER",
       "00:1a:7c:42:00:01  Hirschmann Multimedia B.  hall-camera.lab  printer",
       "02:00:5e:10:00:01  (local)                   -                printer",
       "-                  -                         -                printer"},
      {140, "MAC                VENDOR                    ANSWER",
       "00:1a:7c:42:00:01  Hirschmann Multimedia B.  printer",
       "02:00:5e:10:00:01  (local)                   printer",
       "-                  -                         printer"},
      {120, "MAC                ANSWER", "00:1a:7c:42:00:01  printer", "02:00:5e:10:00:01  printer",
       "-                  printer"},
      {100, "ANSWER", "printer", "printer", "printer"},
  };
  for (const auto& c : cases) {
    std::string heading;
    appendHeading(heading, layout, c.width);
    // STATE is padded to the seven columns of "present" and followed by a gap of two, so the next
    // heading starts nine columns after it.
    EXPECT_EQ(heading.substr(heading.find("STATE") + 9), c.heading) << c.width;
    for (const auto& [device, cells] :
         {std::pair{&known, c.known}, std::pair{&local, c.local}, std::pair{&unknown, c.unknown}}) {
      std::string row;
      appendDeviceRow(row, *device, RowState::present, layout, c.width);
      const std::size_t after = row.find("present  ") + 9;
      // Only the length of the expected cells is compared, because the answer goes on after
      // "printer" where there is room.
      EXPECT_EQ(row.substr(after, std::string_view(cells).size()), cells) << c.width;
      EXPECT_LE(columnsOf(row), c.width);
    }
  }
}

TEST_F(WatchText, ColumnsGrowWithWhatTheyHoldUpToABound) {
  const struct {
    std::string address;
    std::string zone;
    std::size_t width;
  } cases[] = {
      {"10.0.0.1", "", 8},
      {"198.51.100.2", "", 12},
      {"2001:db8:85a3:1234:5678:8a2e:370:7334", "", 37},
      {"fe80::1", "enp0s31f6", 17},
      {"fe80::1", std::string(40, 'z'), 48},
  };
  for (const auto& c : cases) {
    // A fresh layout for each case, as a width fitted to one address would carry over to the next.
    // The zone counts with its percent sign: fe80::1%enp0s31f6 is 7 + 1 + 9 = 17.
    TableLayout layout;
    Device device;
    device.address = c.address;
    device.zone = c.zone;
    layout.fitAddress(device);
    EXPECT_EQ(layout.addressWidth, c.width) << c.address;
  }
  // The column starts at the width of its heading, 9, which "lo" does not reach. It grows to 15
  // for the long name and does not shrink again for a short one.
  TableLayout layout;
  layout.fitInterface("lo");
  EXPECT_EQ(layout.interfaceWidth, 9U);
  layout.fitInterface("enx00e04c680abc");
  EXPECT_EQ(layout.interfaceWidth, 15U);
  layout.fitInterface("ds0");
  EXPECT_EQ(layout.interfaceWidth, 15U);
}

TEST_F(WatchText, HeaderSaysWhatIsProbedAndHowItGoes) {
  const struct {
    HeaderFacts facts;
    std::size_t width;
    std::string shown;
  } cases[] = {
      {{.interfaces = "route"},
       200,
       "interfaces: route  probes: 0  devices: 0 present / 0  answers/s: 0.0  elapsed: 0:00:00"},
      {{.interfaces = "all",
        .probes = 61,
        .present = 19998,
        .devices = 20000,
        .answersPerSecond = 9999.96,
        .elapsed = 3723s},
       200,
       "interfaces: all  probes: 61  devices: 19998 present / 20000  answers/s: 10000.0  "
       "elapsed: 1:02:03"},
      {{.interfaces = "ds0,eth1",
        .probes = 3,
        .present = 1,
        .devices = 2,
        .answersPerSecond = 0.26,
        .elapsed = 59s,
        .dropped = 7},
       200,
       "interfaces: ds0,eth1  probes: 3  devices: 1 present / 2  answers/s: 0.3  elapsed: 0:00:59"
       "  lost: 7"},
      {{.interfaces = "route"}, 24, "interfaces: route  probe"},
  };
  // Rates are rounded to one decimal, so 9999.96 reads 10000.0 and 0.26 reads 0.3. An elapsed 3723
  // seconds is 3600 + 120 + 3, shown as 1:02:03. The count of lost answers appears only in the
  // case that has some.
  for (const auto& c : cases) {
    std::string header;
    appendHeader(header, c.facts, c.width);
    EXPECT_EQ(header, c.shown);
  }
}

TEST_F(WatchText, ProbedInterfacesAsTheCommandLineChoseThem) {
  const struct {
    ProbeRoute route;
    std::string shown;
  } cases[] = {
      {{}, "route"},
      {{.interfaces = {}, .allInterfaces = true}, "all"},
      {{.interfaces = {"ds0"}}, "ds0"},
      {{.interfaces = {"ds0", "br,0\x1B"}}, R"(ds0,br\x2C0\x1B)"},
  };
  // A comma separates the names, so one inside a name is escaped as \x2C and cannot be taken for
  // two interfaces.
  for (const auto& c : cases) {
    EXPECT_EQ(probedInterfaces(c.route), c.shown);
  }
  // With targets alone no interface is probed, so the default "route" would be wrong here. A named
  // interface is shown again once there is one.
  ProbeRoute targetsOnly;
  targetsOnly.targets.add(Address::parse("203.0.113.2", 0).value());
  EXPECT_EQ(probedInterfaces(targetsOnly), "none");
  targetsOnly.interfaces = {"ds0"};
  EXPECT_EQ(probedInterfaces(targetsOnly), "ds0");
}

TEST_F(WatchText, KeyHelpShowsTheOrderAndTheRowsInView) {
  const struct {
    SortOrder order;
    std::size_t first;
    std::size_t shown;
    std::size_t total;
    std::size_t width;
    std::string text;
  } cases[] = {
      {SortOrder::address, 0, 0, 0, 100,
       "q quit  s sort: address  Up/Down PgUp/PgDn Home/End scroll  no devices yet"},
      {SortOrder::firstSeen, 25, 25, 20000, 100,
       "q quit  s sort: first seen  Up/Down PgUp/PgDn Home/End scroll  rows 26-50 of 20000"},
      {SortOrder::address, 0, 3, 3, 30, "q quit  s sort: address  Up/Do"},
  };
  // The first row is counted from 0 but shown from 1: first 25 with 25 rows in view reads "rows
  // 26-50". With no devices at all a message takes the place of the range.
  for (const auto& c : cases) {
    std::string help;
    appendKeyHelp(help, c.order, c.first, c.shown, c.total, c.width);
    EXPECT_EQ(help, c.text);
  }
}

TEST_F(WatchText, AddressesSortAsNumbers) {
  const std::vector<std::string> ordered = {
      "::1",         "10.0.0.1",    "198.51.100.2",   "198.51.100.10",
      "203.0.113.1", "2001:db8::2", "2001:db8::10",   "2001:db8:0:1::1",
      "fe80::1",     "fe80::2",     "not an address",
  };
  // Reversing and then rotating gives the same disorder on every run, so a failure can be
  // repeated.
  std::vector<std::string> shuffled = ordered;
  std::reverse(shuffled.begin(), shuffled.end());
  std::rotate(shuffled.begin(), shuffled.begin() + 4, shuffled.end());
  std::sort(shuffled.begin(), shuffled.end(), [](const std::string& a, const std::string& b) {
    return addressKey(a) < addressKey(b);
  });
  EXPECT_EQ(shuffled, ordered);
  // An IPv4 address and its IPv4-mapped form are one place in the order.
  EXPECT_EQ(addressKey("198.51.100.2"), addressKey("::ffff:198.51.100.2"));
}

TEST_F(WatchText, AnswerRateLooksBackOneWindow) {
  using Clock = AnswerRate::Clock;
  // Times are passed in rather than read from a clock, so the test does not wait, and only the
  // distances between them matter.
  const Clock::time_point start{};
  const struct {
    std::vector<std::pair<seconds, std::uint64_t>> samples;
    double perSecond;
  } cases[] = {
      {{}, 0},
      {{{0s, 0}}, 0},
      {{{0s, 0}, {2s, 10}}, 5},
      // A burst long ago no longer counts once a whole window has passed since.
      {{{0s, 0}, {1s, 1000}, {12s, 1000}, {14s, 1010}}, 10.0 / 13},
      {{{0s, 0}, {1s, 1000}, {11s, 1000}, {21s, 1100}}, 10},
  };
  // The rate is measured from the newest sample at least one window old, or from the oldest if
  // there is none. At 14s the window starts at 4s, so the sample at 1s is the base: (1010 - 1000)
  // / 13. At 21s the sample at 11s is exactly old enough: (1100 - 1000) / 10. Fewer than two
  // samples give 0.
  for (const auto& c : cases) {
    AnswerRate rate(10s);
    // The counts are running totals, not the answers since the last sample.
    for (const auto& [at, answers] : c.samples) {
      rate.add(start + at, answers);
    }
    EXPECT_DOUBLE_EQ(rate.perSecond(), c.perSecond);
  }
}

}  // namespace
}  // namespace ds
