// Hashes for tables whose keys other hosts choose (their addresses): under a key drawn at random
// once a process, so that no sender can pick addresses that all fall in one place of a table and
// make every lookup walk them all. A fixed hash, std::hash's among them, can be turned round to
// give any number of addresses that do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ds {

using HashKey = std::array<std::uint64_t, 2>;

// SipHash with `compression` rounds a block and `finalization` rounds at the end, of `bytes`
// under `key` (read as two little-endian words, as the algorithm's own key bytes are).
std::uint64_t sipHash(std::string_view bytes, const HashKey& key, int compression,
                      int finalization);

// A key from the host's random source.
HashKey randomHashKey();

// SipHash-1-3 of `bytes` under this process's key, drawn once.
std::uint64_t keyedHash(std::string_view bytes);

// For unordered containers of text keys.
struct KeyedTextHash {
  std::size_t operator()(std::string_view text) const {
    return static_cast<std::size_t>(keyedHash(text));
  }
};

}  // namespace ds
