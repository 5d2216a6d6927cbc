// The one open-addressing index under the analysis' tables, against a
// standard map: keys crowded onto a few homes (so probes wrap around the
// array's end and erasing shifts entries back across it), growth past half
// full, and erasure in every order.
#include "analysis/open_addressing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace talvik {
namespace {

struct Slot {
  std::uint32_t key = 0;
  bool occupied = false;
  std::uint32_t value = 0;

  bool used() const { return occupied; }
  void Vacate() { occupied = false; }
};

// Every key's home is one of the array's last four slots: chains cross the end.
std::uint64_t Crowded(std::uint32_t key) { return ~std::uint64_t{0} - key % 4; }

class Table {
 public:
  std::size_t Find(std::uint32_t key) const {
    return table_.Find(Crowded(key), [key](const Slot& slot) { return slot.key == key; });
  }
  void Insert(std::uint32_t key, std::uint32_t value) {
    if (table_.Full()) {
      for (const Slot& slot : table_.Renew()) {
        if (slot.used()) table_.Place(Crowded(slot.key), slot);
      }
    }
    table_.Insert(Crowded(key), {key, true, value});
  }
  void Erase(std::size_t slot) {
    table_.Erase(slot, [](const Slot& entry) { return Crowded(entry.key); });
  }
  std::size_t size() const { return table_.size(); }
  std::uint32_t value(std::size_t slot) const { return table_[slot].value; }

 private:
  OpenAddressing<Slot> table_;
};

TEST(OpenAddressing, AgreesWithAMapThroughInsertsAndErasures) {
  Table table;
  std::unordered_map<std::uint32_t, std::uint32_t> reference;
  std::mt19937 random(7);
  for (int step = 0; step < 20'000; ++step) {
    const std::uint32_t key = random() % 200;
    const std::size_t slot = table.Find(key);
    const auto it = reference.find(key);
    ASSERT_EQ(slot != OpenAddressing<Slot>::kNone, it != reference.end()) << "key " << key << " step " << step;
    if (it != reference.end()) {
      ASSERT_EQ(table.value(slot), it->second);
      if (random() % 2 == 0) {
        table.Erase(slot);
        reference.erase(it);
      }
    } else {
      table.Insert(key, static_cast<std::uint32_t>(step));
      reference.emplace(key, static_cast<std::uint32_t>(step));
    }
    ASSERT_EQ(table.size(), reference.size());
  }
  for (const auto& [key, value] : reference) {
    const std::size_t slot = table.Find(key);
    ASSERT_NE(slot, OpenAddressing<Slot>::kNone) << key;
    EXPECT_EQ(table.value(slot), value);
  }
}

TEST(OpenAddressing, AnEmptyTableFindsNothing) {
  const Table table;
  EXPECT_EQ(table.Find(1), OpenAddressing<Slot>::kNone);
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace talvik
