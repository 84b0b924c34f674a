/*
 * Builds the texts for help and version as plain strings and leaves printing them to the caller.
 * The help is put together on each call: the fixed introduction, then the option table in its own
 * order, split into groups by section, then the closing text. Each option passes through one
 * layout step that keeps names on the left and descriptions in a column on the right. No state is
 * kept between calls.
 */
#include "cli/usage.hpp"

#include "build_commit.hpp"
#include "cli/option_table.hpp"
#include "version.hpp"

namespace ds {
namespace {

// Before the options: what the tool does.
constexpr std::string_view introduction =
    "Usage: device-search [OPTION]... [TARGET]...\n"
    "\n"
    "Finds devices on the local network. Broadcasts the 13-byte UDP probe\n"
    "\"Vantrell seek\" to 255.255.255.255 port 9981 every 2 seconds and shows every\n"
    "datagram that reaches UDP port 9982, as it arrives, with its sender.\n"
    "\n"
    "Targets reach devices beyond routers: each pass then probes each of their\n"
    "addresses in turn instead of broadcasting (unless -i, -a or 255.255.255.255 ask\n"
    "for it too). A target is an address (198.51.100.7, 2001:db8::10,\n"
    "fe80::10%eth0), an IPv4 network (198.51.100.0/24: its hosts), an IPv6 network up\n"
    "to /112, or a host name. Answers from other networks must be let in to UDP port\n"
    "9982 by any firewall on the way.\n"
    "\n"
    "Without options it runs until stopped and writes each answer as\n"
    "\"<address:port> | payload\" with no line break added. On a terminal, control\n"
    "bytes, invalid UTF-8 and characters that hide or reorder text are shown as \\xHH\n"
    "and a backslash as \\\\; to a pipe or file, payloads are written exactly as\n"
    "received.\n";

// After the options: memory, exit status and signals.
constexpr std::string_view closing =
    "Answers wait for a slow output in 16384 slots of 1 KiB: the process stays under\n"
    "about 21 MiB (-j and -w add their list of devices).\n"
    "\n"
    "Exit status:\n"
    "  0         a run bounded by -t or -n showed an answer; q in the live table;\n"
    "            -h or -V\n"
    "  1         port 9982 can't be opened, a receive failed, a write to standard\n"
    "            output failed, or the --known file is in use, damaged or not the\n"
    "            tool's\n"
    "  2         a usage error or a bad target; nothing was sent\n"
    "  3         a run bounded by -t or -n ended without any answer\n"
    "  128+N     with -j, -w, --known or --metrics, a signal N that ends the run\n"
    "            (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP...), after the summary and\n"
    "            the files; one started ignored stays ignored\n"
    "Otherwise Ctrl-C and SIGTERM end the run by their default action (130 and 143\n"
    "in a shell). See device-search(1).\n";

// Where the options' descriptions start; an option that reaches it gets a line of its own.
constexpr std::size_t descriptionColumn = 26;

// Appends one option to `text`, using `line` for the row being built. The prefix and the dashes
// take 8 characters, so a long name of 16 without a value ends at 24 and shares its row with the
// description; one of 17 ends at 25 and gets its own row.
void appendOption(std::string& text, const OptionSpec& option) {
  // Six blanks stand in for a missing short name, so that long names line up. The parentheses
  // matter there: braces would make a string of two characters.
  std::string line = option.shortName != 0 ? std::string{' ', ' ', '-', option.shortName, ',', ' '}
                                           : std::string(6, ' ');
  line += "--";
  line += option.longName;
  if (!option.valueName.empty()) {
    line += ' ';
    line += option.valueName;
  }
  // At least two blanks between an option and what is said of it.
  if (line.size() + 2 > descriptionColumn) {
    text += line;
    text += '\n';
    line.clear();
  }
  std::string_view help = option.help;
  for (;;) {
    // The last line of a description has no line break: `end` is then npos, substr takes all that
    // is left, and the loop ends once it is written.
    const std::size_t end = help.find('\n');
    // Pads only, never cuts: `line` is either empty here or at most 24 characters long.
    line.resize(descriptionColumn, ' ');
    line += help.substr(0, end);
    text += line;
    text += '\n';
    if (end == std::string_view::npos) {
      return;
    }
    line.clear();
    help.remove_prefix(end + 1);
  }
}

}  // namespace

std::string helpText() {
  std::string text(introduction);
  // Only neighbours are compared, so the options of a section must stand together in the table, or
  // its heading is written again.
  const OptionSpec* previous = nullptr;
  for (const OptionSpec& option : optionTable()) {
    // A blank line before each group, and its heading where it has one.
    if (previous == nullptr || option.section != previous->section) {
      text += '\n';
      if (!option.section.empty()) {
        text += option.section;
        text += ":\n";
      }
    }
    appendOption(text, option);
    previous = &option;
  }
  text += '\n';
  text += closing;
  return text;
}

// The macros must be string literals, as they are joined at compile time; the view therefore stays
// valid for the whole run. Nothing is put between version and note, so a blank there has to come
// from the note.
std::string_view versionText() {
  return "device-search " DEVICE_SEARCH_VERSION DEVICE_SEARCH_COMMIT_NOTE "\n";
}

}  // namespace ds
