// Names for senders (--resolve): reverse lookups through the host's resolver, so /etc/hosts and
// DNS alike, on a thread of their own, so that no answer and no output ever waits for one.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/keyed_hash.hpp"
#include "net/address.hpp"

namespace ds {

class Resolver {
 public:
  // None where its thread can't be started. It asks for the names of at most `capacity` senders:
  // a flood of made-up senders asks for no more.
  static std::unique_ptr<Resolver> start(std::size_t capacity);
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  // The lookup under way is left to end by itself: its thread is not waited for.
  ~Resolver();

  // The name of `sender` where a lookup has found one; the first call for a sender asks for it,
  // while fewer than `capacity` have been asked for. The view stays valid as long as the resolver.
  std::string_view nameOf(const Address& sender);

  // Waits until the lookups asked for so far have ended, for at most `limit`.
  void settle(std::chrono::milliseconds limit);

  struct Shared;

 private:
  Resolver(std::shared_ptr<Shared> shared, std::size_t capacity)
      : shared_(std::move(shared)), capacity_(capacity) {}
  // Takes in the names found since the last call.
  void collect();

  std::shared_ptr<Shared> shared_;
  std::size_t capacity_;
  // Every sender asked for, by address and zone: its name, empty until one is found.
  std::unordered_map<std::string, std::string, KeyedTextHash> names_;
};

}  // namespace ds
