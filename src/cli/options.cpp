#include "cli/options.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ds {
namespace {

using Action = ParsedCommandLine::Action;

// A day is far beyond any search; the bound keeps the deadline arithmetic exact.
constexpr double longestTimeout = 86400.0;
constexpr unsigned mostMissedProbes = 1000;
// One thread sends the probes, one a wake-up, and falls short of any rate near this.
constexpr unsigned fastestRate = 100000;

enum class Name {
  help,
  version,
  timeout,
  limit,
  lines,
  json,
  timestamps,
  interface,
  allInterfaces,
  watch,
  goneAfter,
  known,
  metrics,
  mac,
  resolve,
  targetFile,
  rate,
};

struct OptionInfo {
  std::string_view longName;
  Name name;
  char shortName;  // 0 where there is none
  bool takesValue;
};

constexpr OptionInfo knownOptions[] = {
    {"help", Name::help, 'h', false},
    {"version", Name::version, 'V', false},
    {"timeout", Name::timeout, 't', true},
    {"limit", Name::limit, 'n', true},
    {"lines", Name::lines, 'l', false},
    {"json", Name::json, 'j', false},
    {"timestamps", Name::timestamps, 0, false},
    {"interface", Name::interface, 'i', true},
    {"all-interfaces", Name::allInterfaces, 'a', false},
    {"watch", Name::watch, 'w', false},
    {"gone-after", Name::goneAfter, 0, true},
    {"known", Name::known, 0, true},
    {"metrics", Name::metrics, 0, true},
    {"mac", Name::mac, 0, false},
    {"resolve", Name::resolve, 0, false},
    {"target-file", Name::targetFile, 0, true},
    {"rate", Name::rate, 0, true},
};

// Built piece by piece: GCC 12 warns wrongly (-Wrestrict) about a literal + string in Release.
std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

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
  const std::size_t point = text.find('.');
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  };
  if (text.empty() || text == "." || !digits(text.substr(0, point)) ||
      (point != std::string_view::npos && !digits(text.substr(point + 1)))) {
    return false;
  }
  const std::string terminated(text);
  errno = 0;
  value = std::strtod(terminated.c_str(), nullptr);
  return errno == 0;
}

class Parser {
 public:
  ParsedCommandLine parse(std::span<const std::string_view> arguments) {
    // After "--" every argument is an operand, and the tool takes none.
    bool endOfOptions = false;
    for (std::size_t at = 0; at < arguments.size() && !failed(); ++at) {
      const std::string_view argument = arguments[at];
      const auto next = [&]() -> std::optional<std::string_view> {
        if (at + 1 < arguments.size()) {
          return arguments[++at];
        }
        return std::nullopt;
      };
      const bool option = !endOfOptions && argument.starts_with("-") && argument.size() > 1;
      if (option && argument == "--") {
        endOfOptions = true;
      } else if (option && argument.starts_with("--")) {
        parseLong(argument.substr(2), next);
      } else if (option) {
        parseShort(argument.substr(1), next);
      } else {
        result_.options.targets.emplace_back(argument);
      }
    }
    if (!failed()) {
      check();
    }
    return result_;
  }

 private:
  template <typename Next>
  void parseLong(std::string_view body, Next next) {
    const std::size_t equals = body.find('=');
    const std::string_view longName = body.substr(0, equals);
    for (const OptionInfo& known : knownOptions) {
      if (known.longName != longName) {
        continue;
      }
      const std::string shown = "--" + std::string(longName);
      if (!known.takesValue) {
        if (equals != std::string_view::npos) {
          return fail("option " + shown + " takes no value");
        }
        return apply(known, shown, {});
      }
      if (equals != std::string_view::npos) {
        return apply(known, shown, body.substr(equals + 1));
      }
      if (const auto value = next()) {
        return apply(known, shown, *value);
      }
      return fail("option " + shown + " needs a value");
    }
    fail("unknown option " + quoted("--" + std::string(longName)));
  }

  template <typename Next>
  void parseShort(std::string_view flags, Next next) {
    for (std::size_t i = 0; i < flags.size() && !failed(); ++i) {
      const OptionInfo* found = nullptr;
      for (const OptionInfo& known : knownOptions) {
        if (known.shortName != 0 && known.shortName == flags[i]) {
          found = &known;
        }
      }
      const std::string shown{'-', flags[i]};
      if (found == nullptr) {
        return fail("unknown option " + quoted(shown));
      }
      if (!found->takesValue) {
        apply(*found, shown, {});
        continue;
      }
      // "-t5" and "-t 5" alike.
      if (i + 1 < flags.size()) {
        return apply(*found, shown, flags.substr(i + 1));
      }
      if (const auto value = next()) {
        return apply(*found, shown, *value);
      }
      return fail("option " + shown + " needs a value");
    }
  }

  void apply(const OptionInfo& known, const std::string& shown, std::string_view value) {
    Options& options = result_.options;
    switch (known.name) {
      case Name::help:
        wanted(Action::help);
        break;
      case Name::version:
        wanted(Action::version);
        break;
      case Name::timeout: {
        double seconds = 0;
        if (!parseSeconds(value, seconds) || !std::isfinite(seconds) || seconds <= 0 ||
            seconds > longestTimeout) {
          return fail("option " + shown +
                      " needs a number of seconds above 0 and at most 86400, not " + quoted(value));
        }
        options.timeout =
            std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
        break;
      }
      case Name::limit: {
        std::size_t devices = 0;
        if (!parseWhole(value, devices) || devices == 0) {
          return fail("option " + shown + " needs a number of devices of 1 or more, not " +
                      quoted(value));
        }
        options.limit = devices;
        break;
      }
      case Name::goneAfter: {
        unsigned probes = 0;
        if (!parseWhole(value, probes) || probes == 0 || probes > mostMissedProbes) {
          return fail("option " + shown + " needs a number of probes from 1 to 1000, not " +
                      quoted(value));
        }
        options.goneAfter = probes;
        break;
      }
      case Name::targetFile:
        if (value.empty()) {
          return fail("option " + shown + " needs a file name, or - for standard input");
        }
        options.targetFile = std::string(value);
        break;
      case Name::rate: {
        unsigned rate = 0;
        if (!parseWhole(value, rate) || rate == 0 || rate > fastestRate) {
          return fail("option " + shown +
                      " needs a number of probes a second from 1 to 100000, not " + quoted(value));
        }
        options.route.rate = rate;
        rateGiven_ = true;
        break;
      }
      case Name::lines:
        lines_ = true;
        break;
      case Name::json:
        json_ = true;
        break;
      case Name::timestamps:
        options.timestamps = true;
        break;
      case Name::interface:
        if (value.empty()) {
          return fail("option " + shown + " needs an interface name");
        }
        // Named twice, probed once.
        if (std::find(options.route.interfaces.begin(), options.route.interfaces.end(), value) ==
            options.route.interfaces.end()) {
          options.route.interfaces.emplace_back(value);
        }
        break;
      case Name::allInterfaces:
        options.route.allInterfaces = true;
        break;
      case Name::watch:
        options.watch = true;
        break;
      case Name::known:
      case Name::metrics:
        if (value.empty()) {
          return fail("option " + shown + " needs a file name");
        }
        (known.name == Name::known ? options.knownFile : options.metricsFile) = value;
        break;
      case Name::mac:
        options.mac = true;
        break;
      case Name::resolve:
        options.resolve = true;
        break;
    }
  }

  // Help or version, whichever came first, wins over running; a usage error wins over both.
  void wanted(Action action) {
    if (result_.action == Action::run) {
      result_.action = action;
    }
  }

  void check() {
    Options& options = result_.options;
    if (lines_ && json_) {
      return fail("options --lines and --json exclude each other");
    }
    if (options.timestamps && json_) {
      return fail("option --timestamps goes with --lines; JSON records carry their own time");
    }
    if (options.route.allInterfaces && !options.route.interfaces.empty()) {
      return fail("options --interface and --all-interfaces exclude each other");
    }
    if (!options.knownFile.empty() && options.knownFile == options.metricsFile) {
      return fail("options --known and --metrics need two different files");
    }
    if (rateGiven_ && options.targets.empty() && !options.targetFile) {
      return fail("option --rate paces probes to targets, and none is given");
    }
    if (json_) {
      options.format = Format::json;
    } else if (lines_ || options.timestamps ||
               // The default stream stays as it is; what these add is shown on lines.
               ((options.mac || options.resolve) && !options.watch)) {
      options.format = Format::lines;
    }
  }

  void fail(std::string error) {
    result_.action = Action::usageError;
    result_.error = std::move(error);
  }
  [[nodiscard]] bool failed() const { return result_.action == Action::usageError; }

  ParsedCommandLine result_;
  bool lines_ = false;
  bool json_ = false;
  bool rateGiven_ = false;
};

}  // namespace

ParsedCommandLine parseCommandLine(std::span<const std::string_view> arguments) {
  return Parser().parse(arguments);
}

}  // namespace ds
