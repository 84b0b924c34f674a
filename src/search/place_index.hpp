// Places in a list of records, found by a key that the records hold themselves: some 8 to 16 bytes
// a record, where a map from a copy of each key takes about 100. Open addressing with linear
// probing, kept at most half full.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ds {

class PlaceIndex {
 public:
  // The place among those added with `hash` for which `matches(place)` holds.
  template <typename Matches>
  [[nodiscard]] std::optional<std::size_t> find(std::size_t hash, Matches matches) const {
    if (slots_.empty()) {
      return std::nullopt;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t place = slots_[at];
      if (place == empty) {
        return std::nullopt;
      }
      if (matches(place)) {
        return place;
      }
    }
  }

  // Adds `place` with `hash`; `hashOf(place)` must give the hash of any place added before.
  template <typename HashOf>
  void add(std::size_t hash, std::size_t place, HashOf hashOf) {
    if (2 * (count_ + 1) > slots_.size()) {
      std::vector<std::uint32_t> old = std::move(slots_);
      slots_.assign(std::max<std::size_t>(16, 2 * old.size()), empty);
      for (const std::uint32_t earlier : old) {
        if (earlier != empty) {
          put(hashOf(earlier), earlier);
        }
      }
    }
    put(hash, static_cast<std::uint32_t>(place));
    ++count_;
  }

  void clear() {
    std::vector<std::uint32_t>().swap(slots_);
    count_ = 0;
  }

 private:
  static constexpr std::uint32_t empty = UINT32_MAX;

  void put(std::size_t hash, std::uint32_t place) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at] != empty) {
      at = (at + 1) & mask;
    }
    slots_[at] = place;
  }

  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace ds
