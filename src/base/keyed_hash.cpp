#include "base/keyed_hash.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <chrono>

namespace ds {
namespace {

struct State {
  std::uint64_t v0;
  std::uint64_t v1;
  std::uint64_t v2;
  std::uint64_t v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }

  void take(std::uint64_t word, int rounds) {
    v3 ^= word;
    for (int at = 0; at < rounds; ++at) {
      round();
    }
    v0 ^= word;
  }
};

std::uint64_t littleEndian(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t at = 0; at < count; ++at) {
    word |= std::uint64_t{static_cast<unsigned char>(bytes[at])} << (8 * at);
  }
  return word;
}

}  // namespace

std::uint64_t sipHash(std::string_view bytes, const HashKey& key, int compression,
                      int finalization) {
  State state{.v0 = key[0] ^ 0x736f6d6570736575ULL,
              .v1 = key[1] ^ 0x646f72616e646f6dULL,
              .v2 = key[0] ^ 0x6c7967656e657261ULL,
              .v3 = key[1] ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    state.take(littleEndian(bytes.data() + at, 8), compression);
  }
  state.take(littleEndian(bytes.data() + whole, bytes.size() - whole) |
                 (std::uint64_t{bytes.size() & 0xFFU} << 56U),
             compression);
  state.v2 ^= 0xFFU;
  for (int at = 0; at < finalization; ++at) {
    state.round();
  }
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

HashKey randomHashKey() {
  HashKey key{};
  if (::getrandom(key.data(), sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) {
    return key;
  }
  // No random source yet (early at boot): what differs from one process to the next still keeps
  // a sender from knowing the key beforehand.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  key[0] =
      static_cast<std::uint64_t>(now) ^ (std::uint64_t{static_cast<unsigned>(::getpid())} << 32U);
  key[1] = reinterpret_cast<std::uintptr_t>(&key) * 0x9E3779B97F4A7C15ULL;
  return key;
}

std::uint64_t keyedHash(std::string_view bytes) {
  static const HashKey key = randomHashKey();
  return sipHash(bytes, key, 1, 3);
}

}  // namespace ds
