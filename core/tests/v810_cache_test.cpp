#include <gtest/gtest.h>

#include <array>
#include <random>

#include "v810_test_support.h"

namespace korvane::v810_test {
namespace {

class CacheTest : public V810Fixture {
 protected:
  // Executes "ldsr r2, chcw" with r2 = value at `address`; its own fetch is looked up
  // while the model is enabled.
  void write_chcw(std::uint32_t value, std::uint32_t address = 0x07000F00) {
    const std::uint32_t pc = cpu.pc();
    cpu.set_pc(address);
    cpu.set_reg(2, value);
    run(imm5(kLdsr, kChcw, 2));
    cpu.set_pc(pc);
  }
  // Executes a one-halfword instruction (mov r0, r0) at `address`.
  void fetch_at(std::uint32_t address) {
    cpu.set_pc(address);
    run(rr(kMovReg, 0, 0));
  }
  const CacheEntry& entry(std::size_t index) const { return cpu.cache_entries()[index]; }
};

void expect_entry(const CacheEntry& entry, std::uint32_t tag, std::uint32_t base, bool sb1,
                  bool sb2) {
  EXPECT_EQ(entry.tag, tag);
  EXPECT_EQ(entry.base_addr, base);
  EXPECT_EQ(entry.sb1_valid, sb1);
  EXPECT_EQ(entry.sb2_valid, sb2);
}

TEST_F(CacheTest, DisabledModelIsNotTouched) {
  fetch_at(0x07000000);
  run(imm16(kMovea, 1, 0, 0));
  EXPECT_EQ(cpu.cache_hits(), 0u);
  EXPECT_EQ(cpu.cache_misses(), 0u);
  expect_entry(entry(0), 0, 0, false, false);
}

TEST_F(CacheTest, LookupFillsHitsAndReplacesLines) {
  write_chcw(2);
  ASSERT_TRUE(cpu.cache_enable());
  ASSERT_EQ(cpu.cache_misses(), 0u) << "the ldsr itself was fetched before the write";

  fetch_at(0x07000000);
  expect_entry(entry(0), 0x0001C000, 0x07000000, true, false);
  EXPECT_EQ(cpu.cache_misses(), 1u);

  fetch_at(0x07000002);
  EXPECT_EQ(cpu.cache_hits(), 1u);
  EXPECT_EQ(cpu.cache_misses(), 1u);

  fetch_at(0x07000004);
  expect_entry(entry(0), 0x0001C000, 0x07000000, true, true);
  EXPECT_EQ(cpu.cache_misses(), 2u);

  fetch_at(0x07000400);
  expect_entry(entry(0), 0x0001C001, 0x07000400, true, false);
  EXPECT_EQ(cpu.cache_misses(), 3u);
  EXPECT_EQ(cpu.cache_hits(), 1u);

  // A two-halfword instruction looks up both halfwords.
  cpu.set_pc(0x07000406);
  run(imm16(kMovea, 1, 0, 0));
  expect_entry(entry(0), 0x0001C001, 0x07000400, true, true);
  expect_entry(entry(1), 0x0001C001, 0x07000408, true, false);
  EXPECT_EQ(cpu.cache_misses(), 5u);

  // One within a subblock: its second halfword hits the line its first has just filled.
  cpu.set_pc(0x07000410);
  run(imm16(kMovea, 1, 0, 0));
  expect_entry(entry(2), 0x0001C001, 0x07000410, true, false);
  EXPECT_EQ(cpu.cache_misses(), 6u);
  EXPECT_EQ(cpu.cache_hits(), 2u);

  // Disabling keeps the entries and the counters and stops the lookups.
  write_chcw(0);
  EXPECT_EQ(cpu.cache_misses(), 7u) << "the ldsr's own fetch";
  fetch_at(0x07000800);
  EXPECT_EQ(cpu.cache_misses(), 7u);
  EXPECT_EQ(cpu.cache_hits(), 2u);
  expect_entry(entry(0), 0x0001C001, 0x07000400, true, true);
}

TEST_F(CacheTest, LowAddressesMatchTheEmptyTag) {
  write_chcw(2);
  fetch_at(0x00000104);
  expect_entry(entry(0x20), 0, 0, false, true);
  EXPECT_EQ(cpu.cache_misses(), 1u);
  EXPECT_EQ(cpu.cache_hits(), 0u);
}

TEST_F(CacheTest, ChcwClearsTheSelectedEntries) {
  struct ClearCase {
    std::uint32_t value;
    bool enabled;
    std::size_t first;
    std::size_t count;
  };
  const ClearCase cases[] = {
      {0x00000203, true, 0, 2},    {0x00100101, false, 1, 127}, {0x08000001, false, 0, 0},
      {0x00000302, true, 0, 0},    {0x07F00201, false, 127, 1}, {0x00000001, false, 0, 0},
      {0x00208001, false, 2, 126},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "CHCW 0x" << c.value);
    // Fill every line from 0x07100000 on, both sub-blocks.
    write_chcw(2);
    for (std::uint32_t line = 0; line < V810::kCacheEntries; ++line) {
      fetch_at(0x07100000 + line * 8);
      fetch_at(0x07100004 + line * 8);
    }
    // Executed from a line that is already filled, so its fetch is a hit.
    write_chcw(c.value, 0x07100000);
    EXPECT_EQ(cpu.cache_enable(), c.enabled);
    for (std::size_t i = 0; i < V810::kCacheEntries; ++i) {
      const bool cleared = i >= c.first && i < c.first + c.count;
      SCOPED_TRACE(i);
      // The base address survives a clear.
      expect_entry(entry(i), cleared ? 0 : 0x1C400, 0x07100000 + i * 8, !cleared, !cleared);
    }
  }
}

// Straight code past a kilobyte comes back to the lines it started in: the line of its first
// subblock, replaced on the way, misses again in both halves.
TEST_F(CacheTest, StraightRunPastAKilobyteReplacesItsFirstLine) {
  write_chcw(2);
  for (std::uint32_t address = 0x07000000; address <= 0x07000402; address += 2) {
    fetch_at(address);
  }
  ASSERT_EQ(cpu.cache_misses(), 0x404u / 4);
  ASSERT_EQ(cpu.cache_hits(), 0x404u / 4);
  fetch_at(0x07000004);
  fetch_at(0x07000000);
  EXPECT_EQ(cpu.cache_misses(), 0x404u / 4 + 2);
  fetch_at(0x07000008);
  EXPECT_EQ(cpu.cache_hits(), 0x404u / 4 + 1);
}

// The model looked up fetch by fetch, as plainly as it can be written.
struct ReferenceCache {
  std::array<CacheEntry, V810::kCacheEntries> entries{};
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  bool enabled = false;

  void lookup(std::uint32_t address) {
    if (!enabled) return;
    CacheEntry& entry = entries[(address >> 3) & 0x7F];
    bool& valid = (address & 4) != 0 ? entry.sb2_valid : entry.sb1_valid;
    if (entry.tag == address >> 10 && valid) {
      ++hits;
      return;
    }
    ++misses;
    if (entry.tag != address >> 10) {
      entry = {address >> 10, address & ~7u, false, false};
    }
    valid = true;
  }
  void write_chcw(std::uint32_t value) {
    enabled = (value & 2) != 0;
    if ((value & 1) == 0 || value >= 0x08000000u) return;
    const std::uint32_t first = value >> 20;
    for (std::uint32_t index = first; index < V810::kCacheEntries && index < first + (value >> 8);
         ++index) {
      entries[index].tag = 0;
      entries[index].sb1_valid = entries[index].sb2_valid = false;
    }
  }
};

// Random programs of straight runs, short loops, far jumps to addresses that share lines,
// and control-word writes that enable, disable and clear: the counters and every entry match
// a lookup made fetch by fetch, after every instruction.
TEST_F(CacheTest, AgreesWithAFetchByFetchModelOnRandomPrograms) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    V810 fresh;
    cpu = fresh;
    cpu.set_psw(0);
    std::mt19937 random(seed);
    // Odd seeds jump often; even ones run straight for a kilobyte and more between jumps.
    const unsigned scale = seed % 2 != 0 ? 10 : 1;
    const auto chance = [&](unsigned per_mille) { return random() % 1000 < per_mille; };
    ReferenceCache reference;
    std::uint32_t pc = 0x07000000;
    for (int step = 0; step < 4000; ++step) {
      ASSERT_EQ(pc % 2, 0u);
      cpu.set_pc(pc);
      if (chance(2 * scale)) {
        // Enabled most of the time, with a random clear now and then.
        const std::uint32_t value = chance(80) ? (random() & 0x07FFFF01) | 2 : random() & 3;
        reference.lookup(pc);
        reference.write_chcw(value);
        cpu.set_reg(2, value);
        run(imm5(kLdsr, kChcw, 2));
      } else if (chance(400)) {
        reference.lookup(pc);
        reference.lookup(pc + 2);
        run(imm16(kMovea, 1, 0, 0));
      } else {
        reference.lookup(pc);
        run(rr(kMovReg, 0, 0));
      }
      pc = cpu.pc();
      ASSERT_EQ(cpu.cache_hits(), reference.hits) << "step " << step;
      ASSERT_EQ(cpu.cache_misses(), reference.misses) << "step " << step;
      for (std::size_t i = 0; i < V810::kCacheEntries; ++i) {
        const CacheEntry& got = entry(i);
        const CacheEntry& want = reference.entries[i];
        ASSERT_TRUE(got.tag == want.tag && got.base_addr == want.base_addr &&
                    got.sb1_valid == want.sb1_valid && got.sb2_valid == want.sb2_valid)
            << "step " << step << ", entry " << i << ": " << got.to_string() << " against "
            << want.to_string();
      }
      if (chance(4 * scale)) {
        pc -= 2 * (random() % (scale == 1 ? 600 : 64));  // back to a loop head
      } else if (chance(2 * scale)) {
        pc += 1024 * (random() % 3) - 1024 + 2 * (random() % 8);  // onto lines it shares
      } else if (chance(scale)) {
        pc = 0x07000000 + 2 * (random() % 0x1000);
      }
    }
  }
}

TEST(CacheEntryText, ShowsAddressesAndPaddedFlags) {
  EXPECT_EQ(CacheEntry{}.to_string(),
            "base_addr: 0x00000000, tag: 0x00000000, sb1 valid: false, sb2 valid: false");
  const CacheEntry entry{0x0001C001, 0x07000400, true, false};
  EXPECT_EQ(entry.to_string(),
            "base_addr: 0x07000400, tag: 0x0001c001, sb1 valid: true , sb2 valid: false");
}

}  // namespace
}  // namespace korvane::v810_test
