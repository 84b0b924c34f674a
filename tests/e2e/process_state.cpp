/*
 * Reads a running program's state from the text files under /proc, and polls until a condition
 * holds. procField and replyPortState both split what readFile returns into lines and take the
 * first that matches, so a file that can't be opened, read as empty text, gives them no value
 * rather than an error.
 */
#include "process_state.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace ds::e2e {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::size_t> procField(pid_t pid, const std::string& file, const std::string& key) {
  std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/" + file));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key)) {
      // stoul skips the blanks after the key and stops at the unit: "VmRSS:   5120 kB" gives 5120.
      return std::stoul(line.substr(key.size()));
    }
  }
  return std::nullopt;
}

std::size_t descriptorCount(pid_t pid) {
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

std::optional<UdpSocketState> replyPortState(pid_t pid) {
  // Goes through the pid because the table under it is that of the process's own network
  // namespace, not the test's.
  std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/net/udp6"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    std::string remote;
    std::string state;
    std::string queues;  // transmit:receive, in hex
    fields >> slot >> local >> remote >> state >> queues;
    if (!local.ends_with(":26FE")) {
      continue;
    }
    // The drop count is the line's last field.
    std::string last;
    for (std::string field; fields >> field;) {
      last = field;
    }
    // "00000000:00000500" gives 1280 bytes queued.
    return UdpSocketState{.queued = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16),
                          .drops = std::stoul(last)};
  }
  return std::nullopt;
}

long blockedIn(pid_t pid) {
  std::istringstream fields(readFile("/proc/" + std::to_string(pid) + "/syscall"));
  long call = -1;
  fields >> call;
  return call;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Looked at only after done() has failed, so even a zero timeout checks once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace ds::e2e
