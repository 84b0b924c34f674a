/*
 * Turns the command-line arguments into options to run with, a request for help or version, or one
 * usage error. The parser splits each argument into option and value, finds the option in the
 * table and lets its apply function check and store the value. The first error ends the reading.
 * Only when all arguments are read without one are the rules between options checked and the
 * output format chosen, so the order of the options doesn't affect either.
 */
#include "cli/options.hpp"

#include "cli/option_table.hpp"
#include "text/terminal_text.hpp"

namespace ds {
namespace {

using Action = ParsedCommandLine::Action;

// An argument as a usage error echoes it: escaped and cut like any text the tool echoes.
std::string quoted(std::string_view text) { return quotedForTerminal(text); }

const OptionSpec* findLong(std::string_view name) {
  for (const OptionSpec& option : optionTable()) {
    // Names must match in full; "--time" is not taken for "--timeout".
    if (option.longName == name) {
      return &option;
    }
  }
  return nullptr;
}

const OptionSpec* findShort(char name) {
  for (const OptionSpec& option : optionTable()) {
    // 0 marks an option without a short name, so it must not match a zero character.
    if (option.shortName != 0 && option.shortName == name) {
      return &option;
    }
  }
  return nullptr;
}

// The output the options ask for. The default stream stays as it is: what --timestamps, --mac
// and --resolve add is shown on lines, and the live table shows the last two itself.
Format chosenFormat(const OptionsGiven& given) {
  const Options& options = given.options;
  if (given.json) {
    return Format::json;
  }
  // "--mac" alone gives lines, "--mac --watch" keeps the stream, and "--timestamps --watch" gives
  // lines again, as the watch exception covers only --mac and --resolve.
  if (given.lines || options.timestamps || ((options.mac || options.resolve) && !options.watch)) {
    return Format::lines;
  }
  return Format::stream;
}

// The rules between options; empty where they hold.
std::string conflict(const OptionsGiven& given) {
  const Options& options = given.options;
  if (given.lines && given.json) {
    return "options --lines and --json exclude each other";
  }
  if (options.timestamps && given.json) {
    return "option --timestamps goes with --lines; JSON records carry their own time";
  }
  if (options.route.allInterfaces && !options.route.interfaces.empty()) {
    return "options --interface and --all-interfaces exclude each other";
  }
  // The test for an empty name comes first because the two names are also equal when neither
  // option was given.
  if (!options.knownFile.empty() && options.knownFile == options.metricsFile) {
    return "options --known and --metrics need two different files";
  }
  if (given.rate && options.targets.empty() && !options.targetFile) {
    return "option --rate paces probes to targets, and none is given";
  }
  return {};
}

class Parser {
 public:
  ParsedCommandLine parse(std::span<const std::string_view> arguments) {
    // After "--" every argument is a target, however it looks.
    bool endOfOptions = false;
    for (std::size_t at = 0; at < arguments.size() && error_.empty(); ++at) {
      const std::string_view argument = arguments[at];
      // Takes the following argument as a value and moves the loop past it, so it isn't read again
      // as an option or target. It is taken whatever it looks like: "--known --json" names a file
      // "--json". At the end of the arguments nothing moves.
      const auto next = [&]() -> std::optional<std::string_view> {
        if (at + 1 < arguments.size()) {
          return arguments[++at];
        }
        return std::nullopt;
      };
      // A lone "-" is too short to be an option and becomes a target.
      const bool option = !endOfOptions && argument.starts_with("-") && argument.size() > 1;
      if (option && argument == "--") {
        endOfOptions = true;
      } else if (option && argument.starts_with("--")) {
        parseLong(argument.substr(2), next);
      } else if (option) {
        parseShort(argument.substr(1), next);
      } else {
        given_.options.targets.emplace_back(argument);
      }
    }
    if (error_.empty()) {
      error_ = conflict(given_);
    }
    // A usage error wins over help and version.
    if (!error_.empty()) {
      return {.action = Action::usageError, .options = {}, .error = error_};
    }
    // Must come before the return, which moves the options out of given_ and leaves this parser
    // fit for one parse only.
    given_.options.format = chosenFormat(given_);
    return {.action = given_.asked, .options = std::move(given_.options), .error = {}};
  }

 private:
  template <typename Next>
  void parseLong(std::string_view body, Next next) {
    const std::size_t equals = body.find('=');
    // Without an "=" the position is npos and substr takes the whole body. Otherwise the first one
    // splits, so "--known=a=b" has the value "a=b". Only an unknown name needs quoting when
    // echoed, since a known one equals a name in the table.
    const std::string shown = "--" + std::string(body.substr(0, equals));
    const OptionSpec* option = findLong(body.substr(0, equals));
    if (option == nullptr) {
      error_ = "unknown option " + quoted(shown);
    } else if (!option->takesValue()) {
      if (equals != std::string_view::npos) {
        error_ = "option " + shown + " takes no value";
      } else {
        apply(*option, shown, {});
      }
    } else if (equals != std::string_view::npos) {
      apply(*option, shown, body.substr(equals + 1));
    } else if (const auto value = next()) {
      apply(*option, shown, *value);
    } else {
      error_ = "option " + shown + " needs a value";
    }
  }

  template <typename Next>
  void parseShort(std::string_view flags, Next next) {
    // Flags may be bundled, and the first that takes a value claims the rest: "-lt5" sets lines,
    // then a timeout of 5, while "-tl" gives "l" to the timeout, which refuses it.
    for (std::size_t i = 0; i < flags.size() && error_.empty(); ++i) {
      const OptionSpec* option = findShort(flags[i]);
      const std::string shown{'-', flags[i]};
      if (option == nullptr) {
        error_ = "unknown option " + quoted(shown);
      } else if (!option->takesValue()) {
        apply(*option, shown, {});
      } else if (i + 1 < flags.size()) {
        // "-t5" and "-t 5" alike.
        return apply(*option, shown, flags.substr(i + 1));
      } else if (const auto value = next()) {
        apply(*option, shown, *value);
      } else {
        error_ = "option " + shown + " needs a value";
      }
    }
  }

  void apply(const OptionSpec& option, const std::string& shown, std::string_view value) {
    // The returned text continues the sentence: "option --known " followed by "needs a file name".
    if (std::string needs = option.apply(given_, value); !needs.empty()) {
      error_ = "option " + shown + " " + needs;
    }
  }

  OptionsGiven given_;
  std::string error_;
};

}  // namespace

// Reading starts at the first element, so the program's own name must already be left out. Each
// call gets a fresh parser, and nothing carries over.
ParsedCommandLine parseCommandLine(std::span<const std::string_view> arguments) {
  return Parser().parse(arguments);
}

}  // namespace ds
