#include "net/names.hpp"

#include <netdb.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/thread.hpp"

namespace ds {

ResolvedName resolveName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One entry per address, not one per socket type as well.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    return {{}, ::gai_strerror(code)};
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  ResolvedName resolved;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
        entry->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    const Address address = Address::of(entry->ai_addr, entry->ai_addrlen);
    const bool seen = std::ranges::any_of(resolved.addresses, [&](const Address& known) {
      return known.size == address.size &&
             std::memcmp(&known.storage, &address.storage, address.size) == 0;
    });
    if (!seen) {
      resolved.addresses.push_back(address);
    }
  }
  if (resolved.addresses.empty()) {
    resolved.error = "no IPv4 or IPv6 address";
  }
  return resolved;
}

namespace {

// Lookups at once: a long list is resolved in about the time of its slowest names, without a
// thread for each.
constexpr std::size_t parallelLookups = 16;
// The resolver's own buffers and those of the DNS code it calls need more than a small stack.
constexpr std::size_t lookupStack = std::size_t{1024} * 1024;

// Shared by the caller and the lookup threads, which may outlive the call.
struct Lookups {
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::string> names;
  std::vector<std::optional<ResolvedName>> results;
  std::size_t next = 0;
  std::size_t done = 0;
  // The caller has stopped waiting: no lookup begins after that.
  bool abandoned = false;
};

void lookUp(const std::shared_ptr<Lookups>& lookups) {
  for (;;) {
    std::size_t index = 0;
    {
      const std::lock_guard lock(lookups->mutex);
      if (lookups->abandoned || lookups->next == lookups->names.size()) {
        return;
      }
      index = lookups->next++;
    }
    ResolvedName resolved = resolveName(lookups->names[index]);
    {
      const std::lock_guard lock(lookups->mutex);
      lookups->results[index] = std::move(resolved);
      ++lookups->done;
    }
    lookups->finished.notify_all();
  }
}

// Starts up to `count` lookup threads with every signal blocked: one that outlives the call must
// never take a signal meant for the run. Returns how many started.
std::size_t startLookups(const std::shared_ptr<Lookups>& lookups, std::size_t count) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::size_t started = 0;
  for (; started < count; ++started) {
    if (!Thread::startDetached([lookups] { lookUp(lookups); }, lookupStack).ok()) {
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

}  // namespace

std::vector<ResolvedName> resolveNames(
    const std::vector<std::string>& names,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto lookups = std::make_shared<Lookups>();
  lookups->names = names;
  lookups->results.resize(names.size());
  if (startLookups(lookups, std::min(names.size(), parallelLookups)) == 0) {
    // No thread to spare: one after the other, here.
    lookUp(lookups);
  }
  std::unique_lock lock(lookups->mutex);
  const auto allDone = [&] { return lookups->done == lookups->names.size(); };
  if (deadline) {
    lookups->finished.wait_until(lock, *deadline, allDone);
  } else {
    lookups->finished.wait(lock, allDone);
  }
  lookups->abandoned = true;
  std::vector<ResolvedName> resolved;
  resolved.reserve(names.size());
  for (std::optional<ResolvedName>& result : lookups->results) {
    resolved.push_back(result ? std::move(*result) : ResolvedName{{}, std::string(noAnswerInTime)});
  }
  return resolved;
}

}  // namespace ds
