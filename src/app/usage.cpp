#include "app/usage.hpp"

#include "build_commit.hpp"
#include "version.hpp"

namespace ds {

std::string_view helpText() {
  return "Usage: device-search [OPTION]...\n"
         "\n"
         "Finds devices on the local network. Broadcasts the 13-byte UDP probe\n"
         "\"Vantrell seek\" to 255.255.255.255 port 9981 every 2 seconds and shows every\n"
         "datagram that reaches UDP port 9982, as it arrives, with its sender.\n"
         "\n"
         "Without options it runs until stopped and writes each answer as\n"
         "\"<address:port> | payload\" with no line break added. On a terminal, control\n"
         "bytes, invalid UTF-8 and characters that hide or reorder text are shown as \\xHH\n"
         "and a backslash as \\\\; to a pipe or file, payloads are written exactly as\n"
         "received.\n"
         "\n"
         "Run:\n"
         "  -t, --timeout SECONDS   end after SECONDS (plain decimal, fractions allowed),\n"
         "                          probing no more\n"
         "  -n, --limit N           end once N different devices (address, zone) answered\n"
         "\n"
         "Output:\n"
         "  -l, --lines             one line per message, payload escaped onto it:\n"
         "                            <198.51.100.2:40001> | printer-3 ready\\x0A\n"
         "      --timestamps        put an RFC 3339 UTC time before each line (implies -l)\n"
         "  -j, --json              JSON Lines: an \"answer\" object per answer, an \"error\"\n"
         "                          object per failure, a \"summary\" object at the end:\n"
         "                            {\"type\":\"answer\",\"address\":\"198.51.100.2\",...}\n"
         "  -w, --watch             a live table of devices on a terminal (q quits,\n"
         "                          s sorts); elsewhere, or with -j or -l, one event per\n"
         "                          device that appeared, changed its answer, went or came\n"
         "                          back\n"
         "      --gone-after N      a device is gone after missing N probes (default 3)\n"
         "\n"
         "Probes:\n"
         "  -i, --interface NAME    probe out of interface NAME (may be repeated)\n"
         "  -a, --all-interfaces    probe out of every interface that can broadcast\n"
         "\n"
         "  -h, --help              show this help and exit\n"
         "  -V, --version           show the version and exit\n"
         "\n"
         "Answers wait for a slow output in 16384 slots of 1 KiB: the process stays under\n"
         "about 20 MiB (-j and -w add their list of devices).\n"
         "\n"
         "Exit status:\n"
         "  0         a run bounded by -t or -n showed an answer; q in the live table;\n"
         "            -h or -V\n"
         "  1         port 9982 can't be opened, a receive failed, or a write to standard\n"
         "            output failed\n"
         "  2         a usage error; nothing was sent\n"
         "  3         a run bounded by -t or -n ended without any answer\n"
         "  128+N     with -j or -w, a signal N that ends the run (130 Ctrl-C, 143\n"
         "            SIGTERM, 129 SIGHUP...), after the summary; one started ignored\n"
         "            stays ignored\n"
         "Otherwise Ctrl-C and SIGTERM end the run by their default action (130 and 143\n"
         "in a shell). See device-search(1).\n";
}

std::string_view versionText() {
  return "device-search " DEVICE_SEARCH_VERSION DEVICE_SEARCH_COMMIT_NOTE "\n";
}

}  // namespace ds
