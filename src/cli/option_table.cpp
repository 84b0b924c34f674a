#include "cli/option_table.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "text/terminal_text.hpp"

namespace ds {
namespace {

using Action = ParsedCommandLine::Action;

// A day is far beyond any search; the bound keeps the deadline arithmetic exact.
constexpr double longestTimeout = 86400.0;
constexpr unsigned mostMissedProbes = 1000;
constexpr unsigned longestMemoryDays = 36500;
// One thread sends the probes, one a wake-up, and falls short of any rate near this.
constexpr unsigned fastestRate = 100000;

// "needs WHAT, not 'VALUE'", for a value that won't do, the value escaped and cut like any text
// the tool echoes. Built piece by piece: GCC 12 warns wrongly (-Wrestrict) about a literal +
// string in Release.
std::string needs(std::string_view what, std::string_view value) {
  std::string out = "needs ";
  out += what;
  out += ", not ";
  out += quotedForTerminal(value);
  return out;
}

// Reads a whole decimal number. from_chars skips no spaces and takes no plus sign, nor a minus for
// the unsigned types used here, and reports a number too large for the type as an error instead of
// wrapping it. The comparison with the end refuses "12x", where it stops after "12".
template <typename Number>
bool parseWhole(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
  return error == std::errc{} && end == text.end() && !text.empty();
}

// Plain decimal only, digits with at most one '.', so that "0x10", "1e1" or " 5" are refused
// rather than read in a form the user did not mean. strtod rather than from_chars: the latter
// pulls in the maths library, which costs memory at run time. The tool never sets a locale, so
// the decimal point is always '.'.
bool parseSeconds(std::string_view text, double& value) {
  // Either side of the point may be empty, but not both: "5", "5." and ".5" pass, "." does not. In
  // "1.2.3" the part after the first point is "2.3", whose own point is no digit, so it is
  // refused.
  const std::size_t point = text.find('.');
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  };
  if (text.empty() || text == "." || !digits(text.substr(0, point)) ||
      (point != std::string_view::npos && !digits(text.substr(point + 1)))) {
    return false;
  }
  // strtod reads up to a terminating zero, which a string_view doesn't promise.
  const std::string terminated(text);
  // strtod sets errno on a range error but doesn't clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  value = std::strtod(terminated.c_str(), nullptr);
  return errno == 0;
}

// Help or version, whichever came first, wins over running.
void ask(OptionsGiven& given, Action action) {
  if (given.asked == Action::run) {
    given.asked = action;
  }
}

constexpr OptionSpec table[] = {
    {.longName = "timeout",
     .shortName = 't',
     .value = OptionValue::number,
     .valueName = "SECONDS",
     .section = "Run",
     .help = "end after SECONDS (plain decimal, fractions allowed),\n"
             "probing no more",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       double seconds = 0;
       // The digit check has already refused a minus sign, so the lower bound is there for zero,
       // written as "0" or "0.0".
       if (!parseSeconds(value, seconds) || !std::isfinite(seconds) || seconds <= 0 ||
           seconds > longestTimeout) {
         return needs("a number of seconds above 0 and at most 86400", value);
       }
       // Rounds to the nearest microsecond instead of cutting off, so a decimal fraction whose
       // binary form falls slightly short is not a microsecond less: 2.5 becomes 2500000.
       given.options.timeout =
           std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
       return {};
     }},
    {.longName = "limit",
     .shortName = 'n',
     .value = OptionValue::number,
     .valueName = "N",
     .section = "Run",
     .help = "end once N different devices (address, zone) answered",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       std::size_t devices = 0;
       // No upper bound but that of std::size_t; zero is refused because a search for no devices
       // has no end to wait for.
       if (!parseWhole(value, devices) || devices == 0) {
         return needs("a number of devices of 1 or more", value);
       }
       given.options.limit = devices;
       return {};
     }},
    {.longName = "lines",
     .shortName = 'l',
     .section = "Output",
     .help = "one line per message, payload escaped onto it:\n"
             "  <198.51.100.2:40001> | printer-3 ready\\x0A",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       // Kept beside the options rather than in them: the output format depends on several options
       // together and is chosen once all are read.
       given.lines = true;
       return {};
     }},
    {.longName = "timestamps",
     .section = "Output",
     .help = "put an RFC 3339 UTC time before each line (implies -l)",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       given.options.timestamps = true;
       return {};
     }},
    {.longName = "json",
     .shortName = 'j',
     .section = "Output",
     .help = "JSON Lines: an \"answer\" object per answer, an \"error\"\n"
             "object per failure, a \"summary\" object at the end:\n"
             "  {\"type\":\"answer\",\"address\":\"198.51.100.2\",...}",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       given.json = true;
       return {};
     }},
    {.longName = "watch",
     .shortName = 'w',
     .section = "Output",
     .help = "a live table of devices on a terminal (q quits,\n"
             "s sorts); elsewhere, or with -j or -l, one event per\n"
             "device that appeared, changed its answer, went or came\n"
             "back",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       given.options.watch = true;
       return {};
     }},
    {.longName = "gone-after",
     .value = OptionValue::number,
     .valueName = "N",
     .section = "Output",
     .help = "a device is gone after missing N probes (default 3)",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       unsigned probes = 0;
       if (!parseWhole(value, probes) || probes == 0 || probes > mostMissedProbes) {
         return needs("a number of probes from 1 to 1000", value);
       }
       given.options.goneAfter = probes;
       return {};
     }},
    {.longName = "mac",
     .section = "Output",
     .help = "show each sender's hardware address and maker on its\n"
             "line (JSON and the table show them anyway; implies\n"
             "-l)",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       given.options.mac = true;
       return {};
     }},
    {.longName = "resolve",
     .section = "Output",
     .help = "look up and show each sender's name (/etc/hosts, DNS);\n"
             "without it, no lookup is made",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       given.options.resolve = true;
       return {};
     }},
    {.longName = "known",
     .value = OptionValue::file,
     .valueName = "FILE",
     .section = "Files",
     .help = "remember the devices across runs in FILE (JSON,\n"
             "locked for the run); the summary, events and table\n"
             "tell new devices, the summary lists missing ones;\n"
             "the 50000 seen last are kept",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       if (value.empty()) {
         return "needs a file name";
       }
       given.options.knownFile = value;
       return {};
     }},
    {.longName = "forget-after",
     .value = OptionValue::number,
     .valueName = "DAYS",
     .section = "Files",
     .help = "drop known devices not seen for DAYS days (default\n"
             "30; 0 never)",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       unsigned days = 0;
       if (!parseWhole(value, days) || days > longestMemoryDays) {
         return needs("a number of days from 0 to 36500", value);
       }
       given.options.forgetAfterDays = days;
       return {};
     }},
    {.longName = "metrics",
     .value = OptionValue::file,
     .valueName = "FILE",
     .section = "Files",
     .help = "keep FILE in the Prometheus text format for\n"
             "node_exporter's textfile collector, replaced after\n"
             "every pass of probes",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       if (value.empty()) {
         return "needs a file name";
       }
       given.options.metricsFile = value;
       return {};
     }},
    {.longName = "interface",
     .shortName = 'i',
     .value = OptionValue::interface,
     .valueName = "NAME",
     .section = "Probes",
     .help = "probe out of interface NAME (may be repeated)",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       if (value.empty()) {
         return "needs an interface name";
       }
       // Named twice, probed once.
       auto& interfaces = given.options.route.interfaces;
       // A linear search keeps the names in the order given, so "-i eth0 -i eth1 -i eth0" leaves
       // eth0, eth1.
       if (std::find(interfaces.begin(), interfaces.end(), value) == interfaces.end()) {
         interfaces.emplace_back(value);
       }
       return {};
     }},
    {.longName = "all-interfaces",
     .shortName = 'a',
     .section = "Probes",
     .help = "probe out of every interface that can broadcast",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       // Not checked against the named interfaces here, since an --interface may still follow; the
       // rules between options catch the pair in either order.
       given.options.route.allInterfaces = true;
       return {};
     }},
    {.longName = "target-file",
     .value = OptionValue::file,
     .valueName = "FILE",
     .section = "Probes",
     .help = "more targets from FILE (- for standard input), one a\n"
             "line, # for comments",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       if (value.empty()) {
         return "needs a file name, or - for standard input";
       }
       // "-" is stored as it stands, like any other name. Unlike an empty name, it is a valid
       // value.
       given.options.targetFile = std::string(value);
       return {};
     }},
    {.longName = "rate",
     .value = OptionValue::number,
     .valueName = "N",
     .section = "Probes",
     .help = "probes a second to targets, evenly spaced (default\n"
             "100, gentle on an office link: a /24 takes 2.5 s, a\n"
             "/16 11 min)",
     .apply = [](OptionsGiven& given, std::string_view value) -> std::string {
       // The durations in the help text follow from the default rate: about 256 addresses at 100 a
       // second take 2.5 s, and 65536 take 655 s, or 11 minutes. They need changing along with it.
       unsigned rate = 0;
       if (!parseWhole(value, rate) || rate == 0 || rate > fastestRate) {
         return needs("a number of probes a second from 1 to 100000", value);
       }
       given.options.route.rate = rate;
       // The rate has a default, so its value can't show whether the user set it. This flag does,
       // for the rule that a rate needs targets.
       given.rate = true;
       return {};
     }},
    {.longName = "help",
     .shortName = 'h',
     .help = "show this help and exit",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       // Only noted, not acted on: the arguments after it are still read, and a mistake among them
       // turns the request into a usage error.
       ask(given, Action::help);
       return {};
     }},
    {.longName = "version",
     .shortName = 'V',
     .help = "show the version and exit",
     .apply = [](OptionsGiven& given, std::string_view /*value*/) -> std::string {
       ask(given, Action::version);
       return {};
     }},
};

}  // namespace

// The table lives as long as the program, so pointers and views into it may be kept.
std::span<const OptionSpec> optionTable() { return table; }

}  // namespace ds
