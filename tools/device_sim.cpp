// device-sim: a simulated device for trying device-search without hardware. It waits for probes on
// UDP port 9981 and answers each one with a datagram to port 9982 of the prober's address.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "endpoint_text.hpp"
#include "fd.hpp"
#include "protocol.hpp"

namespace {

constexpr std::string_view usage =
    "Usage: device-sim [options]\n"
    "\n"
    "A simulated device: waits for probes (\"Vantrell seek\") on UDP port 9981 and answers\n"
    "each one with a datagram to port 9982 of the prober's address; other datagrams get no\n"
    "answer. Run it only inside a private network namespace (see lab/lab), never on a real\n"
    "network.\n"
    "\n"
    "  --answer TEXT       the answer's bytes (default \"device-sim\\n\"); may be empty\n"
    "  --answer-file FILE  the answer's bytes, read from FILE (any size up to 65507 bytes)\n"
    "  --from ADDRESS      send from this local address (IPv4, IPv6, or fe80::1%ifname)\n"
    "  --to ADDRESS        send to ADDRESS instead of the prober's address\n"
    "  --repeat N          send each answer N times, back to back (default 1)\n"
    "  --devices N         answer as N devices, each from a socket and source port of its\n"
    "                      own (default 1)\n"
    "  --every SECONDS     do not wait for probes: send every SECONDS (needs --to)\n"
    "  --probe-port PORT   port to wait for probes on (default 9981)\n"
    "  --reply-port PORT   port to send answers to (default 9982)\n"
    "  --verbose           report each probe and answer on standard error\n"
    "  -h, --help          show this help and exit\n";

struct Options {
  std::string answer = "device-sim\n";
  std::string from;
  std::string to;
  unsigned long repeat = 1;
  unsigned long devices = 1;
  double every = 0;
  std::uint16_t probePort = ds::probePort;
  std::uint16_t replyPort = ds::replyPort;
  bool verbose = false;
};

void fail(const std::string& what) {
  std::fprintf(stderr, "device-sim: %s\n", what.c_str());
  std::exit(2);
}

template <typename Number>
Number parseNumber(std::string_view name, std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    fail(std::string(name) + ": not a number: " + std::string(text));
  }
  return value;
}

Options parseOptions(int argc, char* argv[]) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "-h" || name == "--help") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      std::exit(0);
    }
    if (name == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (i + 1 >= argc) {
      fail(std::string(name) + (name.starts_with("--") ? ": needs a value" : ": unknown option"));
    }
    const std::string_view value = argv[++i];
    if (name == "--answer") {
      options.answer = value;
    } else if (name == "--answer-file") {
      std::ifstream file{std::string(value), std::ios::binary};
      if (!file) {
        fail("can't read " + std::string(value));
      }
      options.answer.assign(std::istreambuf_iterator<char>(file), {});
    } else if (name == "--from") {
      options.from = value;
    } else if (name == "--to") {
      options.to = value;
    } else if (name == "--repeat") {
      options.repeat = parseNumber<unsigned long>(name, value);
    } else if (name == "--devices") {
      options.devices = parseNumber<unsigned long>(name, value);
    } else if (name == "--every") {
      options.every = parseNumber<double>(name, value);
    } else if (name == "--probe-port") {
      options.probePort = parseNumber<std::uint16_t>(name, value);
    } else if (name == "--reply-port") {
      options.replyPort = parseNumber<std::uint16_t>(name, value);
    } else {
      fail("unknown option " + std::string(name) + " (try --help)");
    }
  }
  if (options.every > 0 && options.to.empty()) {
    fail("--every needs --to");
  }
  if (options.devices == 0) {
    fail("--devices: at least 1");
  }
  return options;
}

// An IPv4 or IPv6 address (with %zone) and a port, as the socket calls take it.
sockaddr_storage resolve(const std::string& address, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); error != 0) {
    fail(address + ": " + gai_strerror(error));
  }
  sockaddr_storage result{};
  std::memcpy(&result, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  return result;
}

socklen_t sizeOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

const sockaddr* asSockaddr(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

ds::Fd openSocket(int family) {
  ds::Fd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    fail(std::string("socket: ") + std::strerror(errno));
  }
  return socket;
}

// The socket answers go out on: bound to --from where one is given.
ds::Fd openAnswerSocket(const Options& options, int family) {
  ds::Fd socket = openSocket(family);
  if (!options.from.empty()) {
    const sockaddr_storage from = resolve(options.from, 0);
    if (::bind(socket.get(), asSockaddr(from), sizeOf(from)) != 0) {
      fail("bind " + options.from + ": " + std::strerror(errno));
    }
  }
  return socket;
}

// One socket per simulated device, so each answers from a source port of its own. Thousands of
// devices need more descriptors than the usual soft limit, so take what the hard limit allows.
std::vector<ds::Fd> openAnswerSockets(const Options& options, int family) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < options.devices + 16) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, options.devices + 16);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<ds::Fd> sockets;
  sockets.reserve(options.devices);
  for (unsigned long i = 0; i < options.devices; ++i) {
    sockets.push_back(openAnswerSocket(options, family));
  }
  return sockets;
}

void sendAnswers(const Options& options, const std::vector<ds::Fd>& sockets,
                 const sockaddr_storage& to) {
  for (const ds::Fd& socket : sockets) {
    for (unsigned long i = 0; i < options.repeat; ++i) {
      if (::sendto(socket.get(), options.answer.data(), options.answer.size(), 0, asSockaddr(to),
                   sizeOf(to)) < 0) {
        std::fprintf(stderr, "device-sim: send to %s: %s\n",
                     ds::endpointText(asSockaddr(to), sizeOf(to)).c_str(), std::strerror(errno));
        return;
      }
    }
  }
  if (options.verbose) {
    std::fprintf(stderr, "device-sim: answered %s\n",
                 ds::endpointText(asSockaddr(to), sizeOf(to)).c_str());
  }
}

int answerEvery(const Options& options) {
  const sockaddr_storage to = resolve(options.to, options.replyPort);
  const std::vector<ds::Fd> sockets = openAnswerSockets(options, to.ss_family);
  for (;;) {
    sendAnswers(options, sockets, to);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.every));
  }
}

int answerProbes(const Options& options) {
  const ds::Fd listener = openSocket(AF_INET);
  const int on = 1;
  // Several simulated devices may share one host; each must see every broadcast.
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(options.probePort);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    fail("bind port " + std::to_string(options.probePort) + ": " + std::strerror(errno));
  }
  std::optional<sockaddr_storage> fixedTo;
  if (!options.to.empty()) {
    fixedTo = resolve(options.to, options.replyPort);
  }
  const std::vector<ds::Fd> answerSockets =
      openAnswerSockets(options, fixedTo ? fixedTo->ss_family : AF_INET);
  std::string probe(ds::maxAnswerSize, '\0');
  for (;;) {
    sockaddr_storage prober{};
    socklen_t proberSize = sizeof prober;
    const ssize_t n = ::recvfrom(listener.get(), probe.data(), probe.size(), 0,
                                 reinterpret_cast<sockaddr*>(&prober), &proberSize);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail(std::string("recvfrom: ") + std::strerror(errno));
    }
    // Like a real device, it answers the probe and nothing else that reaches its port.
    const bool isProbe =
        std::string_view(probe.data(), static_cast<std::size_t>(n)) == ds::probeMessage;
    if (options.verbose) {
      std::fprintf(stderr, "device-sim: %s of %zd bytes from %s\n",
                   isProbe ? "probe" : "ignored datagram", n,
                   ds::endpointText(asSockaddr(prober), proberSize).c_str());
    }
    if (!isProbe) {
      continue;
    }
    sockaddr_storage to = prober;
    if (fixedTo) {
      to = *fixedTo;
    } else {
      reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(options.replyPort);
    }
    sendAnswers(options, answerSockets, to);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parseOptions(argc, argv);
  return options.every > 0 ? answerEvery(options) : answerProbes(options);
}
