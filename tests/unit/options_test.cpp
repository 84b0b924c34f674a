/*
 * Checks what a command line turns into: the action to take, the options of the run, or the text
 * of a usage error. Argument lists written in the tests go through one helper to
 * `parseCommandLine`, and the result is compared field by field. Where a case is meant to run, the
 * action is mostly asserted first, with the parser's error as the message, because the options are
 * only worth reading once the parse succeeded. The tables of cases also fix the wording of the
 * errors, so a reworded message must be changed here too.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ds {
namespace {

using Action = ParsedCommandLine::Action;
using namespace std::chrono_literals;

// Takes the vector by value so that a test can write a braced list in the call. The views point
// into string literals, which outlive every result. The list holds no program name: `parse({})`
// stands for a command typed without arguments.
ParsedCommandLine parse(std::vector<std::string_view> arguments) {
  return parseCommandLine(arguments);
}

TEST(Options, NoneRunsTheDefaultStreamUnbounded) {
  const auto parsed = parse({});
  EXPECT_EQ(parsed.action, Action::run);
  EXPECT_EQ(parsed.options.format, Format::stream);
  EXPECT_FALSE(parsed.options.bounded());
  EXPECT_FALSE(parsed.options.watch);
  // A device's allowance of missed probes has a value even when `--gone-after` isn't given.
  EXPECT_EQ(parsed.options.goneAfter, 3U);
}

TEST(Options, ValuesInEveryFormAreTaken) {
  // The same settings in each spelling: value apart or attached for short options, apart or after
  // "=" for long ones. The last two rows mix both long forms for `--interface`, so a repeated
  // option needn't be spelled the same way twice.
  const std::vector<std::vector<std::string_view>> forms = {
      {"-t", "1.5", "-n", "4", "-i", "eth0", "-i", "wlan0"},
      {"-t1.5", "-n4", "-ieth0", "-iwlan0"},
      {"--timeout", "1.5", "--limit", "4", "--interface", "eth0", "--interface=wlan0"},
      {"--timeout=1.5", "--limit=4", "--interface=eth0", "--interface", "wlan0"},
  };
  for (const auto& form : forms) {
    const auto parsed = parse(form);
    // An assertion that fails leaves the whole test, so the forms after it aren't tried.
    ASSERT_EQ(parsed.action, Action::run) << parsed.error;
    EXPECT_EQ(parsed.options.timeout, 1500ms);
    EXPECT_EQ(parsed.options.limit, 4U);
    // The comparison includes the order: interfaces stay in the order they were given.
    EXPECT_EQ(parsed.options.route.interfaces, (std::vector<std::string>{"eth0", "wlan0"}));
    EXPECT_TRUE(parsed.options.bounded());
  }
}

TEST(Options, FlagsChooseTheOutput) {
  EXPECT_EQ(parse({"-l"}).options.format, Format::lines);
  // `--timestamps` by itself is enough to choose lines; `-l` needn't be there.
  EXPECT_EQ(parse({"--timestamps"}).options.format, Format::lines);
  EXPECT_EQ(parse({"-j"}).options.format, Format::json);
  // "-wja" is three flags behind one dash: watch, JSON and all interfaces. The long option after
  // the group still gets its own value.
  const auto grouped = parse({"-wja", "--gone-after", "5"});
  ASSERT_EQ(grouped.action, Action::run) << grouped.error;
  EXPECT_TRUE(grouped.options.watch);
  EXPECT_EQ(grouped.options.format, Format::json);
  EXPECT_TRUE(grouped.options.route.allInterfaces);
  EXPECT_EQ(grouped.options.goneAfter, 5U);
}

TEST(Options, PlainDecimalSecondsAreTaken) {
  // Digits may be missing on one side of the point, as in ".25" and "2.", but not on both: "." is
  // among the mistakes below. The rows reach from one microsecond up to 86400 s, the largest value
  // the error text allows, which is itself accepted.
  const struct {
    std::string_view text;
    std::chrono::microseconds timeout;
  } cases[] = {{"5", 5s},  {"1.5", 1500ms},   {".25", 250ms},
               {"2.", 2s}, {"0.000001", 1us}, {"86400", 86400s}};
  for (const auto& c : cases) {
    const auto parsed = parse({"-t", c.text});
    ASSERT_EQ(parsed.action, Action::run) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.options.timeout, c.timeout) << c.text;
  }
}

TEST(Options, DoubleDashEndsTheOptions) {
  // A "--" with nothing after it is no mistake, and the options before it still hold.
  const auto parsed = parse({"-j", "--"});
  ASSERT_EQ(parsed.action, Action::run) << parsed.error;
  EXPECT_EQ(parsed.options.format, Format::json);
  // What follows it is a target, however it looks; the targets are checked once read.
  const auto after = parse({"--", "-j", "--"});
  // Only the first "--" is consumed. The "-j" after it doesn't touch the format, which stays the
  // stream, and the second "--" is kept as a target like any other word.
  ASSERT_EQ(after.action, Action::run) << after.error;
  EXPECT_EQ(after.options.format, Format::stream);
  EXPECT_EQ(after.options.targets, (std::vector<std::string>{"-j", "--"}));
}

TEST(Options, AnInterfaceNamedTwiceIsProbedOnce) {
  // The repeat is dropped and the first mention keeps its place: t0, t1, t0 gives t0, t1. Short
  // and long spellings feed the same list, so a repeat is found across them.
  const auto parsed = parse({"-i", "t0", "-i", "t1", "--interface=t0"});
  ASSERT_EQ(parsed.action, Action::run) << parsed.error;
  EXPECT_EQ(parsed.options.route.interfaces, (std::vector<std::string>{"t0", "t1"}));
}

// `--mac` or `--resolve` alone moves the output from the stream to lines, but with `--watch` the
// stream stays unless a format is asked for. Hardware addresses are also looked up for `--json`
// and `--watch` without `--mac`, whereas names are looked up only on `--resolve`.
TEST(Options, MacAndResolveLeaveTheDefaultStreamAlone) {
  // Each: the format it gives, whether hardware addresses are looked up, and names.
  const struct {
    std::vector<std::string_view> arguments;
    Format format;
    bool watch;
    bool hardware;
    bool names;
  } cases[] = {
      {{}, Format::stream, false, false, false},
      {{"--lines"}, Format::lines, false, false, false},
      {{"--mac"}, Format::lines, false, true, false},
      {{"--resolve"}, Format::lines, false, false, true},
      {{"--json"}, Format::json, false, true, false},
      {{"--json", "--resolve"}, Format::json, false, true, true},
      {{"--watch"}, Format::stream, true, true, false},
      {{"--watch", "--mac", "--resolve"}, Format::stream, true, true, true},
      {{"--watch", "--lines", "--mac"}, Format::lines, true, true, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.arguments);
    ASSERT_EQ(parsed.action, Action::run) << parsed.error;
    EXPECT_EQ(parsed.options.format, c.format) << c.arguments.size();
    EXPECT_EQ(parsed.options.watch, c.watch);
    EXPECT_EQ(parsed.options.showsHardware(), c.hardware) << c.arguments.size();
    EXPECT_EQ(parsed.options.resolve, c.names);
  }
}

// Targets may stand between options. The words "3", "50" and "-" are values of the options before
// them, so they don't end up among the targets, and the targets keep their order.
TEST(Options, ArgumentsAreTargetsTakenAsWritten) {
  const auto parsed = parse({"198.51.100.0/24", "-t", "3", "far-camera", "--rate", "50",
                             "--target-file", "-", "2001:db8::10"});
  ASSERT_EQ(parsed.action, Action::run) << parsed.error;
  EXPECT_EQ(parsed.options.targets,
            (std::vector<std::string>{"198.51.100.0/24", "far-camera", "2001:db8::10"}));
  // The dash is stored as typed; turning it into standard input isn't the parser's part.
  EXPECT_EQ(parsed.options.targetFile, "-");
  EXPECT_EQ(parsed.options.route.rate, 50U);
  EXPECT_EQ(parsed.options.timeout, 3s);
  // A bad target is found once the targets are read, not here.
  EXPECT_EQ(parse({"not/a/target"}).options.targets, (std::vector<std::string>{"not/a/target"}));
}

TEST(Options, TargetsAreProbedAtTheDefaultRateUnlessAsked) {
  EXPECT_EQ(parse({"203.0.113.2"}).options.route.rate, defaultProbeRate);
  // A target file counts as giving targets, so `--rate` is accepted without one on the command
  // line. With neither, it is a usage error, as the table of mistakes shows.
  EXPECT_EQ(parse({"--target-file=list", "--rate=1"}).options.route.rate, 1U);
  EXPECT_TRUE(parse({}).options.targets.empty());
  // An absent file is an empty optional, not an empty name; an empty name is refused as a mistake.
  EXPECT_FALSE(parse({}).options.targetFile.has_value());
}

TEST(Options, HelpAndVersionOpenNothing) {
  EXPECT_EQ(parse({"-h"}).action, Action::help);
  // Help is the answer when the version is asked for after it. Reading doesn't stop at `--help`,
  // though: an unknown option behind it still makes a usage error, as "--help --bogus" below
  // shows.
  EXPECT_EQ(parse({"--help", "-V"}).action, Action::help);
  EXPECT_EQ(parse({"--version"}).action, Action::version);
  EXPECT_EQ(parse({"-t", "5", "-V"}).action, Action::version);
}

// Messages name the option as the user spelled it, so `-t` and `--timeout` differ in the expected
// text, and they quote the refused value unchanged, blanks included, as in ' 5'. The rows with a
// bad `--rate` also give a target, so that the range is the only thing wrong with them. The long
// `-n` value has 23 digits, more than 64 bits can hold, and must be refused rather than wrapped or
// clamped.
TEST(Options, MistakesAreUsageErrorsThatSayWhat) {
  const struct {
    std::vector<std::string_view> arguments;
    const char* error;
  } cases[] = {
      {{"--hlep"}, "unknown option '--hlep'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--seconds", "5"}, "unknown option '--seconds'"},
      {{"-t"}, "option -t needs a value"},
      {{"--limit"}, "option --limit needs a value"},
      {{"--timeout", "abc"},
       "option --timeout needs a number of seconds above 0 and at most 86400, not 'abc'"},
      {{"--timeout", "-1"},
       "option --timeout needs a number of seconds above 0 and at most 86400, not '-1'"},
      {{"-t", "0"}, "option -t needs a number of seconds above 0 and at most 86400, not '0'"},
      {{"-t", "inf"}, "option -t needs a number of seconds above 0 and at most 86400, not 'inf'"},
      {{"-t", "nan"}, "option -t needs a number of seconds above 0 and at most 86400, not 'nan'"},
      {{"-t", "5s"}, "option -t needs a number of seconds above 0 and at most 86400, not '5s'"},
      {{"-t", "0x10"}, "option -t needs a number of seconds above 0 and at most 86400, not '0x10'"},
      {{"-t", "1e1"}, "option -t needs a number of seconds above 0 and at most 86400, not '1e1'"},
      {{"-t", " 5"}, "option -t needs a number of seconds above 0 and at most 86400, not ' 5'"},
      {{"-t", "+5"}, "option -t needs a number of seconds above 0 and at most 86400, not '+5'"},
      {{"-t", "."}, "option -t needs a number of seconds above 0 and at most 86400, not '.'"},
      {{"-t", "1.2.3"},
       "option -t needs a number of seconds above 0 and at most 86400, not '1.2.3'"},
      {{"--limit", "0"}, "option --limit needs a number of devices of 1 or more, not '0'"},
      {{"-n", "-2"}, "option -n needs a number of devices of 1 or more, not '-2'"},
      {{"-n", "99999999999999999999999"},
       "option -n needs a number of devices of 1 or more, not '99999999999999999999999'"},
      {{"--gone-after", "0"},
       "option --gone-after needs a number of probes from 1 to 1000, not '0'"},
      {{"--json=yes"}, "option --json takes no value"},
      {{"--interface="}, "option --interface needs an interface name"},
      {{"-l", "-j"}, "options --lines and --json exclude each other"},
      {{"-j", "--timestamps"},
       "option --timestamps goes with --lines; JSON records carry their own time"},
      {{"-a", "-i", "eth0"}, "options --interface and --all-interfaces exclude each other"},
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
      {{"--rate", "0", "198.51.100.0/24"},
       "option --rate needs a number of probes a second from 1 to 100000, not '0'"},
      {{"--rate=100001", "198.51.100.0/24"},
       "option --rate needs a number of probes a second from 1 to 100000, not '100001'"},
      {{"--rate", "1.5", "198.51.100.0/24"},
       "option --rate needs a number of probes a second from 1 to 100000, not '1.5'"},
      {{"--rate", "50"}, "option --rate paces probes to targets, and none is given"},
      {{"--target-file="}, "option --target-file needs a file name, or - for standard input"},
      {{"--target-file"}, "option --target-file needs a value"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.arguments);
    // Expectations rather than assertions, so one wrong row doesn't hide the others, and a wrong
    // action still shows its text.
    EXPECT_EQ(parsed.action, Action::usageError) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace ds
