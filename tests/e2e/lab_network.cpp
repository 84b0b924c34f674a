/*
 * Sets up and tears down a lab of network namespaces through child processes, and opens sockets
 * inside its hosts. A host is a namespace named under /run/netns. A socket stays in the namespace
 * it was created in, so only creation needs a thread there; binding and sending then work from the
 * caller's own thread.
 */
#include "lab_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "child_process.hpp"

namespace ds::e2e {
namespace {

std::string uniqueLabName() {
  // The process id separates concurrent test processes and the counter separates labs within one:
  // process 4242 gets e2e4242-0, then e2e4242-1.
  static std::atomic<int> counter{0};
  return "e2e" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Runs `work` on a thread of its own that has entered network namespace `host`, so that sockets it
// opens belong there while the test itself stays outside.
template <typename Work>
void inHost(const std::string& host, Work work) {
  // setns moves only the calling thread. Joining before return keeps the by-reference captures
  // alive; if the namespace can't be entered, `work` is skipped and the caller's initial value
  // stands.
  std::thread([&] {
    const Fd ns(::open(("/run/netns/" + host).c_str(), O_RDONLY | O_CLOEXEC));
    if (ns.get() >= 0 && ::setns(ns.get(), CLONE_NEWNET) == 0) {
      work();
    }
  }).join();
}

}  // namespace

std::string labUnavailableReason() {
  if (::geteuid() != 0) {
    return "the end-to-end tests need root to make private network namespaces";
  }
  if (programOnPath("ip").empty()) {
    return "the end-to-end tests need the ip command (iproute2)";
  }
  return {};
}

LabNetwork::LabNetwork(bool isolated, const std::string& deviceMac) : name_(uniqueLabName()) {
  std::vector<std::string> command{LAB_SCRIPT, "up", name_};
  if (isolated) {
    command.emplace_back("--isolated");
  }
  if (!deviceMac.empty()) {
    command.insert(command.end(), {"--device-mac", deviceMac});
  }
  ready_ = runToEnd(command) == 0;
}

// Runs whether or not "up" succeeded, without consulting ready_.
LabNetwork::~LabNetwork() { runToEnd({LAB_SCRIPT, "down", name_}); }

bool LabNetwork::ip(const std::string& host, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{programOnPath("ip"), "-n", host};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runToEnd(command) == 0;
}

Fd socketIn(const std::string& host, int family, int type, int protocol) {
  Fd socket;
  inHost(host, [&] { socket = Fd(::socket(family, type | SOCK_CLOEXEC, protocol)); });
  return socket;
}

unsigned interfaceIndexIn(const std::string& host, const std::string& name) {
  // Stays 0, which is no valid interface index, when the host or the interface isn't found.
  unsigned index = 0;
  inHost(host, [&] { index = if_nametoindex(name.c_str()); });
  return index;
}

bool bindTo(const Fd& socket, const Address& local) {
  return ::bind(socket.get(), local.get(), local.size) == 0;
}

bool sendTo(const Fd& socket, std::string_view bytes, const Address& remote) {
  // A partial send counts as failure.
  return ::sendto(socket.get(), bytes.data(), bytes.size(), 0, remote.get(), remote.size) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace ds::e2e
