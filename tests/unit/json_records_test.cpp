/*
 * Builds answers, failures and run totals by hand, has them appended as JSON text to a string, and
 * reads that text back with nlohmann::json to compare it field by field. Where exact bytes matter,
 * as for escapes and the digits of a duration, the text itself is checked too. Device records and
 * summaries take their devices from a Roster, which has to record the answers first. The string
 * escaping is also tested alone and held against the escaping used for terminal text.
 */
#include "output/json/json_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "output/json/json_text.hpp"
#include "text/terminal_text.hpp"

namespace ds {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Json = nlohmann::json;

// The first newline must also be the last byte, which shows both that the record ends its line and
// that no payload or name put a raw newline inside it. Text that is not JSON makes parse throw,
// and GoogleTest reports that as a failure.
Json parsedLine(const std::string& line) {
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per record";
  return Json::parse(line);
}

TEST(JsonRecords, AnswerCarriesSenderAndExactBytes) {
  const struct {
    std::string payload;
    // A Json and not a string, so that a payload that is not UTF-8 can expect null: FF FE has no
    // text form, and only its base64, //4=, keeps the bytes.
    Json text;
    const char* base64;
  } cases[] = {
      {"", "", ""},
      {"printer \"3\" \\ ready\n", "printer \"3\" \\ ready\n", "cHJpbnRlciAiMyIgXCByZWFkeQo="},
      {"a\0b"s, "a\0b"s, "YQBi"},
      {"\u2028", "\u2028", "4oCo"},
      {"\xFF\xFE", nullptr, "//4="},
  };
  for (const auto& c : cases) {
    Answer answer;
    answer.time = WallClock::time_point{} + 1500ms;
    answer.sender = *Address::parse("fe80::2", 40001, 7);
    answer.zone = "ds0";
    answer.interface = "ds0";
    answer.payload = c.payload;
    std::string out;
    appendAnswerRecord(out, answer);
    const Json record = parsedLine(out);
    EXPECT_EQ(record["type"], "answer");
    EXPECT_EQ(record["time"], "1970-01-01T00:00:01.500000Z");
    EXPECT_EQ(record["address"], "fe80::2");
    EXPECT_EQ(record["port"], 40001);
    EXPECT_EQ(record["zone"], "ds0");
    EXPECT_EQ(record["endpoint"], "[fe80::2%ds0]:40001");
    EXPECT_EQ(record["interface"], "ds0");
    EXPECT_EQ(record["size"], c.payload.size());
    EXPECT_EQ(record["payload"], c.text);
    EXPECT_EQ(record["payload_base64"], c.base64);
  }
}

// Runs each identity through an answer record and a device record and expects the same fields in
// both. An empty string stands for unknown and reads as null; mac_local is true for
// 02:00:00:00:00:01, and with localMac false it is null, not false.
TEST(JsonRecords, WhoSentItWhereKnown) {
  const struct {
    SenderIdentity identity;
    Json expected;  // the identity's fields, null where absent
  } cases[] = {
      {{}, {{"mac", nullptr}, {"vendor", nullptr}, {"mac_local", nullptr}, {"name", nullptr}}},
      {{.mac = "00:1a:7c:42:00:01", .vendor = "Acme \"Devices\"", .localMac = false, .name = ""},
       {{"mac", "00:1a:7c:42:00:01"},
        {"vendor", "Acme \"Devices\""},
        {"mac_local", nullptr},
        {"name", nullptr}}},
      {{.mac = "00:1a:7c:42:00:01", .vendor = "", .localMac = false, .name = "cam.example"},
       {{"mac", "00:1a:7c:42:00:01"},
        {"vendor", nullptr},
        {"mac_local", nullptr},
        {"name", "cam.example"}}},
      {{.mac = "02:00:00:00:00:01", .vendor = "", .localMac = true, .name = ""},
       {{"mac", "02:00:00:00:00:01"}, {"vendor", nullptr}, {"mac_local", true}, {"name", nullptr}}},
      {{.mac = "", .vendor = "", .localMac = false, .name = "routed.example"},
       {{"mac", nullptr}, {"vendor", nullptr}, {"mac_local", nullptr}, {"name", "routed.example"}}},
  };
  for (const auto& c : cases) {
    Answer answer;
    answer.sender = *Address::parse("198.51.100.2", 40001);
    answer.payload = "x";
    answer.identity = c.identity;
    Roster roster(3);
    roster.record(answer);
    std::string out;
    appendAnswerRecord(out, answer);
    appendDeviceRecord(out, DeviceChange::appeared, roster.last(), answer.time);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const Json record = Json::parse(line);
      // contains() comes first because operator[] on a const Json is undefined for a missing key.
      // A field left out and one written as null pass alike here.
      for (const auto& [key, value] : c.expected.items()) {
        EXPECT_EQ(record.contains(key) ? record[key] : Json(nullptr), value)
            << key << " in " << line;
      }
    }
  }
}

// Text and readBack differ only in the last case, where each bad byte gets a U+FFFD of its own: FF
// gives one, C0 AF gives two. Its literal is split because a hex escape takes in all hex digits
// that follow, so the b would become part of the number.
TEST(JsonText, StringsReadBackExactlyAndInvalidBytesBecomeReplacementCharacters) {
  const struct {
    std::string text;
    std::string readBack;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\"\\/\b\f\n\r\t", "\"\\/\b\f\n\r\t"},
      {"\0\x01\x1F\x7F"s, "\0\x01\x1F\x7F"s},
      {"\u00e9\u2028\u2029\U0001F600", "\u00e9\u2028\u2029\U0001F600"},
      {"a\xFF"
       "b\xC0\xAF",
       "a\uFFFDb\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(Json::parse(out), c.readBack) << testing::PrintToString(c.text);
  }
}

// What a terminal would act on, draw as nothing or reorder goes out as an escape, wherever it
// stands; everything else as it is. Both read back as the same string.
TEST(JsonText, HiddenAndControlCharactersAreAlwaysEscaped) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"\x7F", R"("\u007f")"},
      {"\u0085\u009B", R"("\u0085\u009b")"},
      {"\u00A0\u00AD", "\"\u00A0\\u00ad\""},
      {"ab\u202Ecd", R"("ab\u202ecd")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u200B\u2066\uFEFF", R"("\u200b\u2066\ufeff")"},
      {"\U000E0001\U000E007F", R"("\udb40\udc01\udb40\udc7f")"},
      {"\U0001D173", R"("\ud834\udd73")"},
      {"\u00e9\U0001F600", "\"\u00e9\U0001F600\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json) << testing::PrintToString(c.text);
    EXPECT_EQ(Json::parse(out), c.text) << c.json;
  }
  // Every code point: escaped exactly where the terminal's text is, and read back the same.
  std::size_t escaped = 0;
  // Starts past ASCII, so the text holds no backslash of its own and one in the output can only
  // come from an escape.
  for (char32_t point = 0x80; point <= 0x10FFFF; ++point) {
    // Surrogates have no valid UTF-8 form, so they can't be given as text.
    if (point >= 0xD800 && point <= 0xDFFF) {
      continue;
    }
    std::string text;
    if (point < 0x800) {
      text = {static_cast<char>(0xC0 | (point >> 6)), static_cast<char>(0x80 | (point & 0x3F))};
    } else if (point < 0x10000) {
      text = {static_cast<char>(0xE0 | (point >> 12)),
              static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
              static_cast<char>(0x80 | (point & 0x3F))};
    } else {
      text = {static_cast<char>(0xF0 | (point >> 18)),
              static_cast<char>(0x80 | ((point >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
              static_cast<char>(0x80 | (point & 0x3F))};
    }
    std::string out;
    appendJsonString(out, text);
    std::string shown;
    appendTerminalSafe(shown, text);
    // appendTerminalSafe serves as the yardstick: a point counts as hidden when that function
    // changes its text.
    const bool hidden = shown != text;
    ASSERT_EQ(out.find('\\') != std::string::npos, hidden)
        << std::hex << static_cast<std::uint32_t>(point);
    escaped += hidden ? 1 : 0;
    // Each escaped point is parsed back, but of the plain ones only every 4096th, which spares
    // about a million parses.
    if (hidden || point % 4096 == 0) {
      ASSERT_EQ(Json::parse(out), text) << std::hex << static_cast<std::uint32_t>(point);
    }
  }
  // Holds the set itself in place: the comparison above would still pass if both functions came to
  // miss the same point.
  EXPECT_EQ(escaped, 32U + 4176U);
}

// In every string of a record: the payload, the sender's name, the maker.
TEST(JsonRecords, NoStringCarriesAHiddenCharacterRaw) {
  Answer answer;
  answer.sender = *Address::parse("198.51.100.2", 40001);
  answer.payload = "cam\u202Egnp.exe";
  answer.identity = {.mac = "00:1a:7c:42:00:01",
                     .vendor = "Acme\u2066 Devices",
                     .localMac = false,
                     .name = "cam\u200B.example"};
  std::string out;
  appendAnswerRecord(out, answer);
  // Looks for the raw UTF-8 bytes anywhere in the line; the parse below then shows that the
  // characters were escaped and not dropped.
  for (const char* raw : {"\u202E", "\u2066", "\u200B"}) {
    EXPECT_EQ(out.find(raw), std::string::npos) << out;
  }
  const Json record = parsedLine(out);
  EXPECT_EQ(record["payload"], answer.payload);
  EXPECT_EQ(record["vendor"], answer.identity.vendor);
  EXPECT_EQ(record["name"], answer.identity.name);
}

// Interface names are bytes: two that are not UTF-8 differ in their base64 form, which only such
// names have.
TEST(JsonRecords, InterfaceNamesThatAreNotUtf8KeepTheirBytes) {
  const struct {
    std::string name;
    const char* base64;
  } cases[] = {{"ds0", nullptr}, {"d\u00e9", nullptr}, {"d\xFF", "ZP8="}, {"d\xFE", "ZP4="}};
  for (const auto& c : cases) {
    Answer answer;
    answer.sender = *Address::parse("fe80::2", 40001, 7);
    answer.zone = c.name;
    answer.interface = c.name;
    std::string out;
    appendAnswerRecord(out, answer);
    Roster roster(3);
    (void)roster.record(answer);
    appendDeviceRecord(out, DeviceChange::appeared, roster.last(), answer.time);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const Json record = Json::parse(line);
      for (const char* key : {"zone_base64", "interface_base64"}) {
        if (c.base64 == nullptr) {
          EXPECT_FALSE(record.contains(key)) << line;
        } else {
          EXPECT_EQ(record[key], c.base64) << line;
        }
      }
      if (c.base64 == nullptr) {
        EXPECT_EQ(record["zone"], c.name);
        EXPECT_EQ(record["interface"], c.name);
      }
    }
  }
}

// With zone and interface left empty the keys are absent altogether, not null, and the endpoint of
// an IPv4 sender has no brackets.
TEST(JsonRecords, GlobalSenderHasNoZone) {
  Answer answer;
  answer.sender = *Address::parse("198.51.100.2", 9981);
  std::string out;
  appendAnswerRecord(out, answer);
  const Json record = parsedLine(out);
  EXPECT_FALSE(record.contains("zone"));
  EXPECT_FALSE(record.contains("interface"));
  EXPECT_EQ(record["endpoint"], "198.51.100.2:9981");
}

TEST(JsonRecords, ErrorCarriesTheStreamMessageAndWhatItConcerns) {
  // Two addresses take part: the socket that was read, [::]:9982, goes into the message, and the
  // sender goes into endpoint. The last part of the message is the system's text for EMSGSIZE.
  const Failure tooLong = Failure::tooLong(Address::ipv6Any(9982), {"recvmmsg", EMSGSIZE},
                                           *Address::parse("198.51.100.2", 4000), 1400);
  std::string out;
  appendErrorRecord(out, tooLong, WallClock::time_point{});
  const Json record = parsedLine(out);
  EXPECT_EQ(record["type"], "error");
  EXPECT_EQ(record["kind"], "too_long");
  EXPECT_EQ(record["message"],
            "seek fail 3, error: read udp [::]:9982: recvmmsg: Message too long");
  EXPECT_EQ(record["endpoint"], "198.51.100.2:4000");
  EXPECT_EQ(record["size"], 1400);

  const Failure dropped = Failure::lost(Address::ipv6Any(9982), Loss::bufferFull, 5);
  out.clear();
  appendErrorRecord(out, dropped, WallClock::time_point{});
  EXPECT_EQ(parsedLine(out)["count"], 5);
}

TEST(JsonRecords, SummaryListsEveryDevice) {
  Roster roster(3);
  Answer answer;
  answer.time = WallClock::time_point{} + 2s;
  answer.sender = *Address::parse("198.51.100.2", 4000);
  answer.payload = "x";
  (void)roster.record(answer);
  answer.sender = *Address::parse("2001:db8::2", 4001);
  (void)roster.record(answer);
  RunTotals totals{.started = WallClock::time_point{},
                   .ended = WallClock::time_point{} + 5s,
                   .elapsed = 5s,
                   .probesSent = 3,
                   .answers = 2,
                   .dropped = 0,
                   .reason = EndReason::timeout};
  std::string out;
  appendSummaryRecord(out, totals, roster);
  const Json record = parsedLine(out);
  EXPECT_EQ(record["type"], "summary");
  EXPECT_EQ(record["reason"], "timeout");
  EXPECT_EQ(record["elapsed"], 5.0);
  EXPECT_EQ(record["probes"], 3);
  ASSERT_EQ(record["devices"].size(), 2U);
  EXPECT_EQ(record["devices"][1]["address"], "2001:db8::2");
  EXPECT_EQ(record["devices"][1]["first_seen"], "1970-01-01T00:00:02.000000Z");
  EXPECT_EQ(record["devices"][1]["payload_base64"], "eA==");
  // Members with nothing to tell are left out: no signal ended the run, no write failed, the
  // roster had room and no name was left unresolved.
  EXPECT_FALSE(record.contains("signal"));
  EXPECT_FALSE(record.contains("write_error"));
  EXPECT_FALSE(record.contains("untracked_answers"));
  EXPECT_FALSE(record.contains("unresolved"));

  // The names listed that resolved to nothing, and so were skipped.
  totals.unresolved = {"nosuch.example", "cam\u202Eexe"};
  out.clear();
  appendSummaryRecord(out, totals, roster);
  EXPECT_EQ(parsedLine(out)["unresolved"], Json::array({"nosuch.example", "cam\u202Eexe"}));
}

// The time of day may be set back during a run; how long it ran is measured on its own clock.
TEST(JsonRecords, ElapsedTimeIsTheRunsOwnEvenWhenTheClockWasSetBack) {
  const Roster roster(3);
  const struct {
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {{2500ms, R"("elapsed":2.500000,)"},
               {0ns, R"("elapsed":0.000000,)"},
               {86400s + 1us, R"("elapsed":86400.000001,)"}};
  for (const auto& c : cases) {
    // The wall clock runs back 2.5 s, from 10 s to 7.5 s, so an elapsed time worked out from
    // started and ended would be negative.
    const RunTotals totals{.started = WallClock::time_point{} + 10s,
                           .ended = WallClock::time_point{} + 7500ms,
                           .elapsed = c.elapsed,
                           .reason = EndReason::timeout};
    std::string out;
    appendSummaryRecord(out, totals, roster);
    // Searched as text, since a parsed number would not show the six decimals; the comma in the
    // pattern fixes where the digits end.
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(parsedLine(out)["type"], "summary");
  }
}

TEST(JsonRecords, SummarySaysWhichSignalEndedTheRunAndThatAWriteFailed) {
  const Roster roster(3);
  RunTotals totals;
  totals.reason = EndReason::signal;
  totals.signal = SIGHUP;
  totals.writeError = ENOSPC;
  std::string out;
  appendSummaryRecord(out, totals, roster);
  const Json record = parsedLine(out);
  EXPECT_EQ(record["reason"], "signal");
  EXPECT_EQ(record["signal"], "SIGHUP");
  EXPECT_EQ(record["write_error"], "No space left on device");
}

// Devices beyond the roster's bound are counted, and a long summary leaves in pieces.
TEST(JsonRecords, ALongSummaryIsHandedOnInPiecesAndSaysWhatTheRosterCouldNotHold) {
  Roster roster(3, nullptr, 2000);
  Answer answer;
  // 200 bytes make 268 base64 characters, so 2000 devices come to more than 536000 bytes, which
  // can't fit in four pieces under 128 KiB (524288 bytes).
  const std::string payload(200, 'p');
  answer.payload = payload;
  // 2100 senders for 2000 places. The decimal digits are read as hexadecimal, but they stay within
  // the four an IPv6 group allows and differ from each other, so each is an address of its own.
  for (std::uint32_t i = 0; i < 2100; ++i) {
    answer.sender = *Address::parse("2001:db8::" + std::to_string(i + 1), 4000);
    (void)roster.record(answer);
  }
  ASSERT_EQ(roster.size(), 2000U);
  std::string out;
  std::string whole;
  std::size_t pieces = 0;
  std::size_t largest = 0;
  // The callback takes each piece's text and empties the string. What is left after the last call
  // stays in out and has to be added last; only all of it joined is one record on one line.
  appendSummaryRecord(out, RunTotals{}, roster, [&](std::string& piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    whole += piece;
    piece.clear();
  });
  whole += out;
  EXPECT_GT(pieces, 4U);
  EXPECT_LT(largest, std::size_t{128} * 1024);
  const Json record = parsedLine(whole);
  EXPECT_EQ(record["devices"].size(), 2000U);
  EXPECT_EQ(record["roster_capacity"], 2000);
  EXPECT_EQ(record["untracked_answers"], 100);
  EXPECT_EQ(record["devices"][1999]["address"], "2001:db8::2000");
}

}  // namespace
}  // namespace ds
