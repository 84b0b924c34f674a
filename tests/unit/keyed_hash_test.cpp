#include "base/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace ds {
namespace {

// The algorithm's own vectors: key 00 01 .. 0f, messages 00 01 .. of each length.
TEST(KeyedHash, SipHash24GivesTheReferenceValues) {
  const HashKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  std::string message;
  for (int at = 0; at < 16; ++at) {
    message.push_back(static_cast<char>(at));
  }
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {{0, 0x726FDB47DD0E0E31ULL}, {8, 0x93F5F5799A932462ULL}, {15, 0xA129CA6149BE45E5ULL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(sipHash(std::string_view(message).substr(0, c.length), key, 2, 4), c.hash);
  }
}

// A sender can't know where its address falls: each process draws a key of its own.
TEST(KeyedHash, KeysAreDrawnAtRandom) {
  EXPECT_NE(randomHashKey(), randomHashKey());
  EXPECT_EQ(keyedHash("2001:db8::1"), keyedHash("2001:db8::1"));
}

// Addresses picked to fall in one place of a table of 4096 under a fixed hash, std::hash here, as
// a sender can pick them, fall in many under the keyed one.
TEST(KeyedHash, AddressesThatCollideUnderAFixedHashSpread) {
  constexpr std::uint64_t mask = 4095;
  constexpr int wanted = 64;
  std::set<std::uint64_t> places;
  unsigned char address[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 1};
  for (std::uint64_t host = 1, found = 0; found < wanted; ++host) {
    std::memcpy(address + 8, &host, sizeof host);
    const std::string_view bytes(reinterpret_cast<const char*>(address), sizeof address);
    const std::size_t fixed = std::hash<std::string_view>{}(bytes);
    if ((fixed & mask) == 0) {
      ++found;
      places.insert(keyedHash(bytes) & mask);
    }
  }
  // At random, 64 keys take about 63.5 of 4096 places.
  EXPECT_GE(places.size(), 56U);
}

}  // namespace
}  // namespace ds
