/*
 * Picks the fixed text that answers a single command-line argument.
 */
#include "usage.hpp"

#include "version.hpp"

namespace ds {
namespace {

// Backslashes are doubled in the source: "\\xHH" prints as \xHH, and "\\\\" as two backslashes.
constexpr std::string_view help =
    "Usage: device-search [-h | --help | -V | --version]\n"
    "\n"
    "Finds devices on the local network. Broadcasts the 13-byte UDP probe \"Vantrell seek\"\n"
    "to 255.255.255.255 port 9981 every 2 seconds and prints every datagram that reaches\n"
    "UDP port 9982 as \"<sender address:port> | payload\", as it arrives, until stopped;\n"
    "no line break is added. On a terminal, control bytes and invalid UTF-8 in a payload\n"
    "are shown as \\xHH and a backslash as \\\\; to a pipe or file, payloads are written\n"
    "exactly as received. See device-search(1).\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Other arguments are ignored. Exit status: 1 if port 9982 can't be opened or a\n"
    "receive fails.\n";

// Joined at compile time, so DEVICE_SEARCH_VERSION must be a string literal.
constexpr std::string_view version = "device-search " DEVICE_SEARCH_VERSION "\n";

}  // namespace

// Only whole arguments match: "-hV" gives an empty view. The views refer to literals and stay
// valid for the whole run.
std::string_view usageText(std::string_view argument) {
  if (argument == "-h" || argument == "--help") {
    return help;
  }
  if (argument == "-V" || argument == "--version") {
    return version;
  }
  // Neither text is empty, so an empty view can only mean no match.
  return {};
}

}  // namespace ds
