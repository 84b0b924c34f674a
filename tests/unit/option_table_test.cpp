// The option table against what users read: --help and the manual name every option in it, and
// the manual describes and uses no option that is not in it.
#include "cli/option_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/usage.hpp"

namespace ds {
namespace {

using Names = std::set<std::string>;

// "--timeout", and "-t" where there is one.
Names namesOf(const OptionSpec& option) {
  Names names{"--" + std::string(option.longName)};
  if (option.shortName != 0) {
    names.insert(std::string{'-', option.shortName});
  }
  return names;
}

Names tableNames() {
  Names names;
  for (const OptionSpec& option : optionTable()) {
    names.merge(namesOf(option));
  }
  return names;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The options named in `text`: "--name", "-x", and "--name=value" as --name; "--" and "-" are not
// options.
Names optionsIn(const std::string& text) {
  static const std::regex option(R"((^|[\s"])(--?[A-Za-z][A-Za-z0-9-]*))");
  Names names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[2].str());
  }
  return names;
}

// Roff source as it reads: "\-" is a hyphen, and font changes say nothing of options.
std::string plain(std::string line) {
  line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
  return std::regex_replace(line, std::regex(R"(\\f[A-Z])"), "");
}

std::string manual() {
  std::ifstream file(MANUAL_PAGE);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The options the manual describes: the tags of the paragraphs of its OPTIONS section.
Names manualOptions(const std::string& page) {
  Names names;
  bool options = false;
  bool tag = false;
  for (const std::string& line : linesOf(page)) {
    if (line.starts_with(".SH")) {
      options = line == ".SH OPTIONS";
    } else if (options && line.starts_with(".TP")) {
      tag = true;
    } else if (tag) {
      names.merge(optionsIn(plain(line)));
      tag = false;
    }
  }
  return names;
}

// The options the manual's examples give the tool: each short option of a group ("-tj") on its
// own, nothing after a pipe, lines that end in "\e" joined to the next.
Names exampleOptions(const std::string& page) {
  static const std::regex command(R"(^\s*(\$\s+)?device-search\s)");
  Names names;
  bool example = false;
  std::string text;
  for (const std::string& line : linesOf(page)) {
    if (line.starts_with(".EX") || line.starts_with(".EE")) {
      example = line.starts_with(".EX");
      text.clear();
      continue;
    }
    text += plain(line);
    if (example && text.ends_with("\\e")) {
      text.resize(text.size() - 2);
      continue;
    }
    if (!example || !std::regex_search(text, command)) {
      text.clear();
      continue;
    }
    text = text.substr(0, text.find('|'));
    for (const std::string& name : optionsIn(text)) {
      if (name.starts_with("--")) {
        names.insert(name);
        continue;
      }
      for (const char letter : name.substr(1)) {
        names.insert(std::string{'-', letter});
      }
    }
    text.clear();
  }
  return names;
}

TEST(OptionTable, NamesAreUniqueAndValuesNamed) {
  Names seen;
  for (const OptionSpec& option : optionTable()) {
    for (const std::string& name : namesOf(option)) {
      EXPECT_TRUE(seen.insert(name).second) << name << " names two options";
    }
    EXPECT_EQ(option.takesValue(), !option.valueName.empty()) << option.longName;
    EXPECT_FALSE(option.help.empty()) << option.longName;
    EXPECT_NE(option.apply, nullptr) << option.longName;
  }
}

TEST(OptionTable, HelpListsEveryOptionInItsPlace) {
  // An option's line: its names and value, then at least two blanks, then what it does.
  const std::regex optionLine(R"(^  (-[A-Za-z], |    )(--[a-z-]+)( [A-Z]+)?(  +\S.*)?$)");
  Names listed;
  for (const std::string& line : linesOf(helpText())) {
    std::smatch match;
    if (!std::regex_match(line, match, optionLine)) {
      continue;
    }
    listed.insert(match[2].str());
    if (match[1].str() != "    ") {
      listed.insert(match[1].str().substr(0, 2));
    }
  }
  EXPECT_EQ(listed, tableNames());
}

TEST(OptionTable, TheManualDescribesEveryOptionAndNoOther) {
  const std::string page = manual();
  ASSERT_FALSE(page.empty()) << "can't read " << MANUAL_PAGE;
  EXPECT_EQ(manualOptions(page), tableNames());
  const Names used = exampleOptions(page);
  EXPECT_FALSE(used.empty()) << "no example runs the tool";
  for (const std::string& name : used) {
    EXPECT_TRUE(tableNames().contains(name)) << "an example uses " << name;
  }
}

}  // namespace
}  // namespace ds
