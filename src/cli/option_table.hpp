// Every option of the command line in one table, in the order --help lists them. The parser,
// --help and the shell's completion all read it: an option is added here, and in the manual.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/options.hpp"

namespace ds {

// What an option's value is, for the shell to complete.
enum class OptionValue {
  none,       // the option takes no value
  number,     // nothing to offer
  interface,  // a network interface's name
  file,       // a file's name
};

// What the options read so far ask for. The rules between options (what excludes what, which
// output they make) are applied once all are read.
struct OptionsGiven {
  Options options;
  // --help or --version, whichever came first; run where neither did.
  ParsedCommandLine::Action asked = ParsedCommandLine::Action::run;
  bool lines = false;
  bool json = false;
  bool rate = false;
};

struct OptionSpec {
  std::string_view longName{};
  char shortName = 0;  // 0 where there is none
  OptionValue value = OptionValue::none;
  // The value as --help names it (SECONDS, FILE); empty where the option takes none.
  std::string_view valueName{};
  // The heading --help lists it under; empty for the last group, which has none.
  std::string_view section{};
  // What --help says of it: the first line beside the option, the others under that one.
  std::string_view help{};
  // Takes the option and its value (empty for one that takes none). Where the value won't do,
  // says what the option needs, as "needs ...", to follow "option --name ".
  std::string (*apply)(OptionsGiven& given, std::string_view value) = nullptr;

  [[nodiscard]] bool takesValue() const { return value != OptionValue::none; }
};

std::span<const OptionSpec> optionTable();

}  // namespace ds
