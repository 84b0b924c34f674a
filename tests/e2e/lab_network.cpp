#include "lab_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ds::e2e {
namespace {

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string uniqueLabName() {
  static std::atomic<int> counter{0};
  return "e2e" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Runs `work` on a thread of its own that has entered network namespace `host`, so that sockets it
// opens belong there while the test itself stays outside.
template <typename Work>
void inHost(const std::string& host, Work work) {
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
  if (run("command -v ip >/dev/null 2>&1") != 0) {
    return "the end-to-end tests need the ip command (iproute2)";
  }
  return {};
}

LabNetwork::LabNetwork(bool isolated) : name_(uniqueLabName()) {
  ready_ = run(std::string(LAB_SCRIPT) + " up " + name_ + (isolated ? " --isolated" : "")) == 0;
}

LabNetwork::~LabNetwork() { run(std::string(LAB_SCRIPT) + " down " + name_); }

bool LabNetwork::ip(const std::string& host, const std::string& arguments) {
  return run("ip -n " + host + " " + arguments) == 0;
}

Fd socketIn(const std::string& host, int family, int type) {
  Fd socket;
  inHost(host, [&] { socket = Fd(::socket(family, type | SOCK_CLOEXEC, 0)); });
  return socket;
}

unsigned interfaceIndexIn(const std::string& host, const std::string& name) {
  unsigned index = 0;
  inHost(host, [&] { index = if_nametoindex(name.c_str()); });
  return index;
}

SocketAddress socketAddress(const std::string& address, std::uint16_t port, unsigned scope) {
  SocketAddress result;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&result.storage, &v4, sizeof v4);
    result.size = sizeof v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_scope_id = scope;
    std::memcpy(&result.storage, &v6, sizeof v6);
    result.size = sizeof v6;
  }
  return result;
}

bool bindTo(const Fd& socket, const SocketAddress& local) {
  return ::bind(socket.get(), local.get(), local.size) == 0;
}

bool sendTo(const Fd& socket, std::string_view bytes, const SocketAddress& remote) {
  return ::sendto(socket.get(), bytes.data(), bytes.size(), 0, remote.get(), remote.size) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace ds::e2e
