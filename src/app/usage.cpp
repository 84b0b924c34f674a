/*
 * Holds the help and version texts as string literals joined at compile time, so the returned
 * views stay valid for the whole program and nothing is allocated.
 */
#include "app/usage.hpp"

#include "version.hpp"

namespace ds {

// The ports, the interval, the default of 3 and the exit statuses are spelled out here by hand,
// not taken from the constants the code runs on. Whoever changes one of those has to change this
// text too.
std::string_view helpText() {
  // Adjacent literals join with nothing between them, so a line ends only where \n is written: the
  // "error" entry spans two literals but prints as one line. Backslashes meant for the reader are
  // doubled, so \\x0A prints as \x0A, where a single one would put a real line break into the
  // example.
  return "Usage: device-search [OPTION]...\n"
         "\n"
         "Finds devices on the local network. Broadcasts the 13-byte UDP probe \"Vantrell seek\"\n"
         "to 255.255.255.255 port 9981 every 2 seconds and shows every datagram that reaches\n"
         "UDP port 9982, as it arrives, with its sender.\n"
         "\n"
         "Without options it runs until stopped and writes each answer as\n"
         "\"<address:port> | payload\" with no line break added. On a terminal, control bytes,\n"
         "invalid UTF-8 and characters that reorder text are shown as \\xHH and a backslash\n"
         "as \\\\; to a pipe or file, payloads are written exactly as received.\n"
         "\n"
         "Run:\n"
         "  -t, --timeout SECONDS   end after SECONDS (fractions allowed); no probe after it\n"
         "  -n, --limit N           end once N different devices (address and zone) answered\n"
         "\n"
         "Output:\n"
         "  -l, --lines             one line per message, payload escaped onto it:\n"
         "                            <198.51.100.2:40001> | printer-3 ready\\x0A\n"
         "      --timestamps        put an RFC 3339 UTC time in front of each line (implies -l)\n"
         "  -j, --json              JSON Lines: an \"answer\" object per answer, an \"error\" "
         "object\n"
         "                          per failure, a \"summary\" object at the end:\n"
         "                            "
         "{\"type\":\"answer\",\"time\":\"2026-12-15T10:47:31.123456Z\",\n"
         "                             \"address\":\"198.51.100.2\",\"port\":40001,...}\n"
         "  -w, --watch             a live table of devices on a terminal (q quits, s sorts);\n"
         "                          elsewhere, or with -j or -l, one event per device that\n"
         "                          appeared, changed its answer, went or came back\n"
         "      --gone-after N      a device is gone after missing N probes (default 3)\n"
         "      --mac               show each sender's hardware address and maker on its line\n"
         "                          (JSON and the table show them anyway; implies -l)\n"
         "      --resolve           look up and show each sender's name (/etc/hosts, DNS);\n"
         "                          without it, no lookup is made\n"
         "\n"
         "Probes:\n"
         "  -i, --interface NAME    probe out of interface NAME (may be repeated)\n"
         "  -a, --all-interfaces    probe out of every interface that can broadcast\n"
         "\n"
         "  -h, --help              show this help and exit\n"
         "  -V, --version           show the version and exit\n"
         "\n"
         "Exit status: 0 when answers were shown (or a run without -t/-n was stopped), 1 when\n"
         "port 9982 can't be opened or a receive fails, 2 for a usage error, 3 when a run\n"
         "bounded by -t or -n ended without any answer. With -j or -w, Ctrl-C and SIGTERM end\n"
         "the run after its summary, with status 130 and 143. See device-search(1).\n";
}

// `DEVICE_SEARCH_VERSION` has to expand to a string literal, not a bare number, because it is
// joined to its neighbours by the compiler. Defined as "X", it gives "device-search X" and a line
// break.
std::string_view versionText() { return "device-search " DEVICE_SEARCH_VERSION "\n"; }

}  // namespace ds
