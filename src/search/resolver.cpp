#include "search/resolver.hpp"

#include <netdb.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/thread.hpp"
#include "net/neighbours.hpp"

namespace ds {

// What the run and the lookup thread share, under one lock.
struct Resolver::Shared {
  std::mutex lock;
  std::condition_variable asked;
  std::condition_variable answered;
  // Senders waiting for a lookup: their key and address.
  std::deque<std::pair<std::string, Address>> waiting;
  // Lookups that ended with a name, not yet taken in by the run.
  std::vector<std::pair<std::string, std::string>> found;
  std::size_t unfinished = 0;
  bool stopping = false;
};

namespace {

// The resolver's own buffers and those of the DNS code it calls need more than a small stack.
constexpr std::size_t lookupStack = std::size_t{1024} * 1024;

// The sender as the resolver takes it: an IPv4-mapped address as IPv4, port 0.
Address lookupAddress(const Address& sender) {
  const HostAddress host = HostAddress::of(sender);
  Address address;
  if (host.family == AF_INET) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, host.bytes.data(), 4);
    address = Address::of(&v4, sizeof v4);
  } else if (host.family == AF_INET6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, host.bytes.data(), 16);
    v6.sin6_scope_id = sender.scope();
    address = Address::of(&v6, sizeof v6);
  }
  return address;
}

void lookUp(const std::shared_ptr<Resolver::Shared>& shared) {
  std::unique_lock hold(shared->lock);
  for (;;) {
    shared->asked.wait(hold, [&] { return shared->stopping || !shared->waiting.empty(); });
    if (shared->stopping) {
      return;
    }
    auto [key, address] = std::move(shared->waiting.front());
    shared->waiting.pop_front();
    hold.unlock();
    // The resolver's own time limits (resolv.conf's timeout and attempts) bound each lookup.
    std::array<char, NI_MAXHOST> name{};
    const int error = ::getnameinfo(address.get(), address.size, name.data(), name.size(), nullptr,
                                    0, NI_NAMEREQD);
    hold.lock();
    if (error == 0 && name[0] != '\0') {
      shared->found.emplace_back(std::move(key), name.data());
    }
    --shared->unfinished;
    shared->answered.notify_all();
  }
}

}  // namespace

std::unique_ptr<Resolver> Resolver::start(std::size_t capacity) {
  auto shared = std::make_shared<Shared>();
  const auto started = Thread::startDetached([shared] { lookUp(shared); }, lookupStack);
  if (!started.ok()) {
    return nullptr;
  }
  return std::unique_ptr<Resolver>(new Resolver(std::move(shared), capacity));
}

Resolver::~Resolver() {
  const std::lock_guard hold(shared_->lock);
  shared_->stopping = true;
  shared_->asked.notify_all();
}

std::string_view Resolver::nameOf(const Address& sender) {
  collect();
  std::string key = hostKey(sender);
  if (const auto found = names_.find(key); found != names_.end()) {
    return found->second;
  }
  if (names_.size() >= capacity_) {
    return {};
  }
  const auto place = names_.try_emplace(key).first;
  const std::lock_guard hold(shared_->lock);
  shared_->waiting.emplace_back(std::move(key), lookupAddress(sender));
  ++shared_->unfinished;
  shared_->asked.notify_one();
  return place->second;
}

void Resolver::settle(std::chrono::milliseconds limit) {
  {
    std::unique_lock hold(shared_->lock);
    shared_->answered.wait_for(hold, limit, [&] { return shared_->unfinished == 0; });
  }
  collect();
}

void Resolver::collect() {
  std::vector<std::pair<std::string, std::string>> found;
  {
    const std::lock_guard hold(shared_->lock);
    found.swap(shared_->found);
  }
  for (auto& [key, name] : found) {
    names_[key] = std::move(name);
  }
}

}  // namespace ds
