// device-sim: a simulated device for trying device-search without hardware. It waits for probes on
// UDP port 9981 and answers each one with a datagram to port 9982 of the prober's address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "base/fd.hpp"
#include "net/protocol.hpp"
#include "text/endpoint_text.hpp"
#include "version.hpp"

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
    "  --answer-file FILE  the answer's bytes, read from FILE (up to 65507 bytes)\n"
    "  --from ADDRESS      send from this local address (IPv4, IPv6, or fe80::1%ifname)\n"
    "  --to ADDRESS        send to ADDRESS instead of the prober's address, for every\n"
    "                      probe; without it, only probes of the answers' family\n"
    "                      (that of --from, IPv4 by default) are taken\n"
    "  --repeat N          send each answer N times, back to back (1 to 100000, default 1)\n"
    "  --devices N         answer as N devices, each from a socket and source port of its\n"
    "                      own (1 to 65535, default 1)\n"
    "  --every SECONDS     do not wait for probes: send every SECONDS, 0.001 to 86400\n"
    "                      (needs --to)\n"
    "  --probe-port PORT   port to wait for probes on (default 9981)\n"
    "  --reply-port PORT   port to send answers to (default 9982)\n"
    "  --verbose           report each probe and answer on standard error\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Signals: SIGUSR1 makes it go quiet, as a device that left: probes are taken but not\n"
    "answered, and --every sends nothing; SIGUSR2 makes it answer again. SIGTERM ends it\n"
    "with status 0.\n"
    "\n"
    "Exit status: 2 for a bad option or value, or a socket that can't be opened; the\n"
    "reason is on standard error and nothing has been sent.\n";

constexpr std::string_view versionText = "device-sim " DEVICE_SEARCH_VERSION "\n";

// The largest UDP payload over IPv4: 65535 bytes less the IPv4 and UDP headers.
constexpr std::size_t maxAnswer = 65507;
constexpr unsigned long maxDevices = 65535;
constexpr unsigned long maxRepeat = 100000;
constexpr double minEvery = 0.001;
constexpr double maxEvery = 86400;

struct Options {
  std::string answer = "device-sim\n";
  std::string from;
  std::string to;
  unsigned long repeat = 1;
  unsigned long devices = 1;
  std::optional<double> every;
  std::uint16_t probePort = ds::probePort;
  std::uint16_t replyPort = ds::replyPort;
  bool verbose = false;
};

// Why the program cannot go on: the line it prints on standard error before it exits with 2.
struct Failure {
  std::string message;
};

template <typename T>
using Expected = std::variant<T, Failure>;

// A command line that asks for help or the version, or fails: what to print and the exit status.
struct Finish {
  int status = 0;
  std::string text;
};

Finish usageError(const std::string& what) {
  return {2, "device-sim: " + what + " (see device-sim --help)\n"};
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<unsigned long> parseCount(std::string_view text, unsigned long most) {
  const auto value = parseNumber<unsigned long>(text);
  if (!value || *value < 1 || *value > most) {
    return std::nullopt;
  }
  return value;
}

// Built by appending: gcc 12 at -O2 warns falsely (-Wrestrict) on "'" + std::string.
std::string quoted(std::string_view text) {
  std::string result(1, '\'');
  result.append(text);
  result += '\'';
  return result;
}

// The bytes of `path`, read through to its end: a file, or a pipe as the shell's <(...) gives.
Expected<std::string> readAnswerFile(const std::string& path) {
  const ds::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return Failure{path + ": " + std::strerror(errno)};
  }
  // One byte more than an answer can hold tells a file that is too long.
  std::string bytes(maxAnswer + 1, '\0');
  std::size_t size = 0;
  while (size < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Failure{path + ": " + std::strerror(errno)};
    }
    if (n == 0) {
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  if (size > maxAnswer) {
    return Failure{path + " holds more than " + std::to_string(maxAnswer) +
                   " bytes, the most one UDP datagram carries"};
  }
  bytes.resize(size);
  return bytes;
}

// Takes the value of option `name`; says what is wrong with it, if anything.
std::optional<std::string> setOption(Options& options, std::string_view name,
                                     std::string_view value) {
  if (name == "--answer") {
    if (value.size() > maxAnswer) {
      return "--answer: more than " + std::to_string(maxAnswer) +
             " bytes, the most one UDP datagram carries";
    }
    options.answer = value;
  } else if (name == "--answer-file") {
    Expected<std::string> bytes = readAnswerFile(std::string(value));
    if (const auto* failure = std::get_if<Failure>(&bytes)) {
      return "--answer-file " + failure->message;
    }
    options.answer = std::move(std::get<std::string>(bytes));
  } else if (name == "--from" || name == "--to") {
    if (value.empty()) {
      return std::string(name) + " needs an address, not an empty value";
    }
    (name == "--from" ? options.from : options.to) = value;
  } else if (name == "--repeat" || name == "--devices") {
    const bool repeat = name == "--repeat";
    const unsigned long most = repeat ? maxRepeat : maxDevices;
    const auto count = parseCount(value, most);
    if (!count) {
      return std::string(name) + " takes a whole number from 1 to " + std::to_string(most) +
             ", not " + quoted(value);
    }
    (repeat ? options.repeat : options.devices) = *count;
  } else if (name == "--every") {
    // from_chars also reads "inf" and "nan", which the range check turns away.
    const auto seconds = parseNumber<double>(value);
    if (!seconds || !std::isfinite(*seconds) || *seconds < minEvery || *seconds > maxEvery) {
      return "--every takes seconds from 0.001 to 86400, not " + quoted(value);
    }
    options.every = seconds;
  } else {
    const auto port = parseNumber<unsigned long>(value);
    if (!port || *port < 1 || *port > 65535) {
      return std::string(name) + " takes a port from 1 to 65535, not " + quoted(value);
    }
    (name == "--probe-port" ? options.probePort : options.replyPort) =
        static_cast<std::uint16_t>(*port);
  }
  return std::nullopt;
}

constexpr std::string_view valueOptions[] = {"--answer", "--answer-file", "--from",
                                             "--to",     "--repeat",      "--devices",
                                             "--every",  "--probe-port",  "--reply-port"};

// Where answers come from and go to, once the options are all known.
struct Addresses {
  std::optional<ds::Address> from;
  std::optional<ds::Address> to;
};

Expected<Addresses> resolveAddresses(const Options& options) {
  Addresses addresses;
  for (const auto& [name, text, port, slot] :
       {std::tuple{"--from", &options.from, std::uint16_t{0}, &addresses.from},
        std::tuple{"--to", &options.to, options.replyPort, &addresses.to}}) {
    if (text->empty()) {
      continue;
    }
    *slot = ds::Address::parse(*text, port);
    if (!*slot) {
      return Failure{std::string(name) + ": " + quoted(*text) +
                     " is not a numeric IPv4 or IPv6 address, or its %zone names no interface"};
    }
  }
  if (addresses.from && addresses.to && addresses.from->family() != addresses.to->family()) {
    return Failure{"--from and --to must both be IPv4 or both be IPv6"};
  }
  return addresses;
}

std::variant<Options, Finish> parseOptions(std::span<char* const> arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view name = arguments[i];
    if (name == "-h" || name == "--help") {
      return Finish{0, std::string(usage)};
    }
    if (name == "-V" || name == "--version") {
      return Finish{0, std::string(versionText)};
    }
    if (name == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (std::ranges::find(valueOptions, name) == std::end(valueOptions)) {
      return usageError(name.starts_with("-") ? "unknown option " + std::string(name)
                                              : "unexpected argument " + quoted(name));
    }
    if (i + 1 == arguments.size()) {
      return usageError(std::string(name) + " needs a value");
    }
    if (auto problem = setOption(options, name, arguments[++i])) {
      return usageError(*problem);
    }
  }
  if (options.every && options.to.empty()) {
    return usageError("--every needs --to");
  }
  return options;
}

std::string systemFailure(const std::string& what) { return what + ": " + std::strerror(errno); }

// How long an address may take to become usable, and how often it is tried meanwhile. An address
// added a moment ago may still be tentative (bind: EADDRNOTAVAIL); a send that needs a new
// neighbour entry fails (EINVAL, ENOBUFS) while the machine's neighbour table, which every network
// namespace shares, is full for a moment. A device waits out both rather than failing.
constexpr auto usableWait = std::chrono::seconds(3);
constexpr auto usableRetry = std::chrono::milliseconds(10);

bool addressNotUsableYet(int error) {
  return error == EADDRNOTAVAIL || error == EINVAL || error == ENOBUFS || error == EAGAIN;
}

// Calls `attempt` (0 on success, -1 with errno set) until it succeeds, fails for another reason,
// or `deadline` passes; true where it succeeded.
template <typename Attempt>
bool untilUsable(Attempt attempt, std::chrono::steady_clock::time_point deadline) {
  while (attempt() != 0) {
    if (!addressNotUsableYet(errno) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(usableRetry);
  }
  return true;
}

// A socket of each simulated device, bound now, to --from or to any address, so that a source
// port that can't be had stops the program before anything is sent.
Expected<ds::Fd> openAnswerSocket(const Addresses& addresses, int family) {
  ds::Fd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    return Failure{systemFailure("socket")};
  }
  const ds::Address local = addresses.from       ? *addresses.from
                            : family == AF_INET6 ? ds::Address::ipv6Any(0)
                                                 : ds::Address::ipv4Any(0);
  const auto bindLocal = [&] { return ::bind(socket.get(), local.get(), local.size); };
  if (!untilUsable(bindLocal, std::chrono::steady_clock::now() + usableWait)) {
    return Failure{systemFailure("bind " + ds::endpointText(local))};
  }
  return socket;
}

// One socket per simulated device, so each answers from a source port of its own. Thousands of
// devices need more descriptors than the usual soft limit, so take what the hard limit allows.
Expected<std::vector<ds::Fd>> openAnswerSockets(const Options& options, const Addresses& addresses,
                                                int family) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < options.devices + 16) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, options.devices + 16);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<ds::Fd> sockets;
  sockets.reserve(options.devices);
  for (unsigned long i = 0; i < options.devices; ++i) {
    Expected<ds::Fd> socket = openAnswerSocket(addresses, family);
    if (auto* failure = std::get_if<Failure>(&socket)) {
      return Failure{"device " + std::to_string(i + 1) + " of --devices " +
                     std::to_string(options.devices) + ": " + failure->message};
    }
    sockets.push_back(std::move(std::get<ds::Fd>(socket)));
  }
  return sockets;
}

// SIGUSR1, SIGUSR2 and SIGTERM read from a descriptor, so that they take turns with the probes: a
// signal sent before a probe is always handled before that probe. SIGTERM is the way lab/lab stops
// a device, an ordinary end rather than a death by signal that a shell would report.
Expected<ds::Fd> openSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return Failure{systemFailure("sigprocmask")};
  }
  ds::Fd descriptor(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (descriptor.get() < 0) {
    return Failure{systemFailure("signalfd")};
  }
  return descriptor;
}

class Device {
 public:
  Device(const Options& options, std::vector<ds::Fd> sockets, ds::Fd signals)
      : options_(options), sockets_(std::move(sockets)), signals_(std::move(signals)) {}

  [[nodiscard]] int signalDescriptor() const { return signals_.get(); }
  [[nodiscard]] bool quiet() const { return quiet_; }
  [[nodiscard]] bool stopped() const { return stopped_; }

  // Goes quiet, answers again or stops, for each signal that has come.
  void takeSignals() {
    signalfd_siginfo info{};
    while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGTERM) {
        stopped_ = true;
        continue;
      }
      quiet_ = info.ssi_signo == SIGUSR1;
      if (options_.verbose) {
        std::fprintf(stderr, "device-sim: %s\n", quiet_ ? "quiet" : "answering again");
      }
    }
  }

  void answer(const ds::Address& to) const {
    if (quiet_) {
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + usableWait;
    for (const ds::Fd& socket : sockets_) {
      const auto send = [&] {
        return ::sendto(socket.get(), options_.answer.data(), options_.answer.size(), 0, to.get(),
                        to.size) < 0
                   ? -1
                   : 0;
      };
      for (unsigned long i = 0; i < options_.repeat; ++i) {
        if (!untilUsable(send, deadline)) {
          std::fprintf(stderr, "device-sim: send to %s: %s\n", ds::endpointText(to).c_str(),
                       std::strerror(errno));
          return;
        }
      }
    }
    if (options_.verbose) {
      std::fprintf(stderr, "device-sim: answered %s\n", ds::endpointText(to).c_str());
    }
  }

 private:
  const Options& options_;
  std::vector<ds::Fd> sockets_;
  ds::Fd signals_;
  bool quiet_ = false;
  bool stopped_ = false;
};

Expected<int> answerEvery(Device& device, const ds::Address& to, double every) {
  using Clock = std::chrono::steady_clock;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
  auto next = Clock::now();
  while (!device.stopped()) {
    const auto now = Clock::now();
    if (now >= next) {
      device.answer(to);
      // A late round (a stopped process) starts the count afresh rather than catching up.
      next = std::max(next + period, now);
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
    const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                           static_cast<long>(wait.count() % 1'000'000'000)};
    pollfd signals{device.signalDescriptor(), POLLIN, 0};
    if (::ppoll(&signals, 1, &timeout, nullptr) < 0 && errno != EINTR) {
      return Failure{systemFailure("ppoll")};
    }
    device.takeSignals();
  }
  return 0;
}

// A socket that waits for probes on `port` of `family`, beside the other simulated devices of the
// host; none for IPv6 where the host has no IPv6.
Expected<ds::Fd> openProbeListener(int family, std::uint16_t port) {
  ds::Fd listener(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) {
    if (family == AF_INET6 && errno == EAFNOSUPPORT) {
      return listener;
    }
    return Failure{systemFailure("socket")};
  }
  const int on = 1;
  // Several simulated devices may share one host; each must see every broadcast.
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The IPv4 listener takes IPv4 probes.
  if (family == AF_INET6) {
    ::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  const ds::Address any =
      family == AF_INET6 ? ds::Address::ipv6Any(port) : ds::Address::ipv4Any(port);
  if (::bind(listener.get(), any.get(), any.size) != 0) {
    return Failure{systemFailure("bind port " + std::to_string(port))};
  }
  return listener;
}

Expected<int> answerProbes(Device& device, const Options& options,
                           const std::optional<ds::Address>& fixedTo, int family) {
  // Probes come as IPv4 broadcasts, and as datagrams to one of the host's addresses of either
  // family. A device listens only for those it answers: of two sockets on one port, only one gets
  // each datagram sent to an address, and it must be the device that answers it.
  std::array<ds::Fd, 2> listeners;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    const int listened = i == 0 ? AF_INET : AF_INET6;
    if (!fixedTo && listened != family) {
      continue;
    }
    Expected<ds::Fd> opened = openProbeListener(listened, options.probePort);
    if (auto* failure = std::get_if<Failure>(&opened)) {
      return *failure;
    }
    listeners[i] = std::move(std::get<ds::Fd>(opened));
  }
  std::string probe(ds::maxAnswerSize, '\0');
  pollfd ready[] = {{device.signalDescriptor(), POLLIN, 0},
                    {listeners[0].get(), POLLIN, 0},
                    {listeners[1].get(), POLLIN, 0}};
  while (!device.stopped()) {
    if (::poll(ready, std::size(ready), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failure{systemFailure("poll")};
    }
    device.takeSignals();
    const int listener = (ready[1].revents & POLLIN) != 0   ? ready[1].fd
                         : (ready[2].revents & POLLIN) != 0 ? ready[2].fd
                                                            : -1;
    if (listener < 0) {
      continue;
    }
    // One datagram per turn, so that a signal sent meanwhile is taken before the next one.
    ds::Address prober;
    prober.size = sizeof prober.storage;
    const ssize_t n =
        ::recvfrom(listener, probe.data(), probe.size(), MSG_DONTWAIT, prober.get(), &prober.size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return Failure{systemFailure("recvfrom")};
    }
    // Like a real device, it answers the probe and nothing else that reaches its port.
    const bool isProbe =
        std::string_view(probe.data(), static_cast<std::size_t>(n)) == ds::probeMessage;
    if (options.verbose) {
      std::fprintf(stderr, "device-sim: %s of %zd bytes from %s%s\n",
                   isProbe ? "probe" : "ignored datagram", n, ds::endpointText(prober).c_str(),
                   isProbe && device.quiet() ? ", not answered: quiet" : "");
    }
    if (!isProbe) {
      continue;
    }
    ds::Address to = prober;
    if (fixedTo) {
      to = *fixedTo;
    } else {
      to.setPort(options.replyPort);
    }
    device.answer(to);
  }
  return 0;
}

Expected<int> run(const Options& options) {
  Expected<Addresses> addresses = resolveAddresses(options);
  if (auto* failure = std::get_if<Failure>(&addresses)) {
    return Failure{failure->message + " (see device-sim --help)"};
  }
  const Addresses& resolved = std::get<Addresses>(addresses);
  const std::optional<ds::Address>& to = resolved.to;
  const int family = to ? to->family() : resolved.from ? resolved.from->family() : AF_INET;
  Expected<std::vector<ds::Fd>> sockets = openAnswerSockets(options, resolved, family);
  if (auto* failure = std::get_if<Failure>(&sockets)) {
    return *failure;
  }
  Expected<ds::Fd> signals = openSignals();
  if (auto* failure = std::get_if<Failure>(&signals)) {
    return *failure;
  }
  Device device(options, std::move(std::get<std::vector<ds::Fd>>(sockets)),
                std::move(std::get<ds::Fd>(signals)));
  return options.every ? answerEvery(device, *to, *options.every)
                       : answerProbes(device, options, to, family);
}

}  // namespace

int main(int argc, char* argv[]) {
  const auto command = parseOptions(std::span<char* const>(argv, argc).subspan(1));
  if (const auto* finish = std::get_if<Finish>(&command)) {
    std::fputs(finish->text.c_str(), finish->status == 0 ? stdout : stderr);
    return finish->status;
  }
  const Expected<int> ended = run(std::get<Options>(command));
  if (const auto* failure = std::get_if<Failure>(&ended)) {
    std::fprintf(stderr, "device-sim: %s\n", failure->message.c_str());
    return 2;
  }
  return std::get<int>(ended);
}
