// The one index under the analysis' tables: open addressing with linear
// probing over a power-of-two array of slots, at most half full, deletion
// by shifting back (so no tombstones), no node allocated per entry. It
// knows neither keys nor hashes: a user probes from a hash with its own
// test of a match, and on growing places its entries again in the order it
// chooses. A Slot is empty as made (Slot{}) and tells whether it holds an
// entry (used()); one that is erased from also has Vacate().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/huge_pages.h"

namespace talvik {

template <typename Slot>
class OpenAddressing {
 public:
  using Slots = std::vector<Slot, LargeTableAllocator<Slot>>;
  static constexpr std::size_t kNone = ~std::size_t{0};

  std::size_t size() const { return count_; }
  Slot& operator[](std::size_t i) { return slots_[i]; }
  const Slot& operator[](std::size_t i) const { return slots_[i]; }

  // The first slot from `hash`'s home that `matches` accepts, before an
  // empty one; kNone when there is none.
  template <typename Matches>
  std::size_t Find(std::uint64_t hash, Matches matches) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = Home(hash); slots_[i].used(); i = Next(i)) {
      if (matches(slots_[i])) return i;
    }
    return kNone;
  }

  // Whether one more entry would fill it past half: then Renew and Place
  // every entry again before the Insert.
  bool Full() const { return (count_ + 1) * 2 > slots_.size(); }

  // Doubles the array (64 slots at first), every slot empty, and gives the
  // old one back.
  Slots Renew() {
    Slots old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    return old;
  }

  // Puts an entry into the first empty slot from `hash`'s home: a counted
  // new one (Insert), or one placed again after Renew (Place).
  void Insert(std::uint64_t hash, const Slot& slot) {
    Place(hash, slot);
    ++count_;
  }
  void Place(std::uint64_t hash, const Slot& slot) {
    std::size_t i = Home(hash);
    while (slots_[i].used()) i = Next(i);
    slots_[i] = slot;
  }

  // Empties `slot`, moving back the entries after it that may fill the
  // hole; hash_of(slot) is the hash of a slot's entry.
  template <typename HashOf>
  void Erase(std::size_t slot, HashOf hash_of) {
    std::size_t hole = slot;
    for (std::size_t i = Next(hole); slots_[i].used(); i = Next(i)) {
      // An entry may fill the hole when the hole lies between its home and it.
      if (((i - Home(hash_of(slots_[i]))) & mask()) >= ((i - hole) & mask())) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole].Vacate();
    --count_;
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t Home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask(); }
  std::size_t Next(std::size_t i) const { return (i + 1) & mask(); }

  Slots slots_;
  std::size_t count_ = 0;
};

}  // namespace talvik
