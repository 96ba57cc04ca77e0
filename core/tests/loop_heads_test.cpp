// When the loop-head table reports a head for a check: after a few arrivals at a new head,
// after the wait each outcome of a check sets, and with back-offs that survive the head being
// pushed out of the table by others.

#include "fast_path/loop_heads.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace korvane {
namespace {

constexpr std::uint32_t kHead = 0x07000120;

// Arrivals at `head` up to and including the one that reports it (0 if none of `limit` does).
int arrivals_until_due(LoopHeads& heads, std::uint32_t head, int limit = 20000) {
  for (int arrival = 1; arrival <= limit; ++arrival) {
    if (heads.note_backward_jump(head)) {
      EXPECT_EQ(heads.head(), head);
      return arrival;
    }
  }
  return 0;
}

// Many other heads, each rejected three times: enough to push out of the table any head
// rejected less.
void crowd_out(LoopHeads& heads) {
  for (std::uint32_t other = 0; other < 64; ++other) {
    const std::uint32_t address = 0x07010000 + 6 * other;
    for (int rejection = 0; rejection < 3; ++rejection) {
      arrivals_until_due(heads, address);
      heads.reject(address);
    }
  }
}

TEST(LoopHeads, ANewHeadIsDueAtItsFourthArrivalAndStaysDueUntilSettled) {
  LoopHeads heads;
  EXPECT_EQ(arrivals_until_due(heads, kHead), 1 + LoopHeads::kArrivalsBeforeCheck);
  EXPECT_TRUE(heads.note_backward_jump(kHead));
  EXPECT_TRUE(heads.note_backward_jump(kHead));
  // Another head counts apart.
  EXPECT_EQ(arrivals_until_due(heads, kHead + 8), 1 + LoopHeads::kArrivalsBeforeCheck);
}

// The arrivals before the next report after each way a check can settle a head that was
// rejected twice before (its back-off 12).
TEST(LoopHeads, EachOutcomeSetsItsWait) {
  const struct {
    const char* outcome;
    void (LoopHeads::*settle)(std::uint32_t);
    int wait;
    int wait_after_next_rejection;
  } cases[] = {
      {"skipped up to an event", &LoopHeads::revisit, 3, 3 + 3},
      {"skipped to its end", &LoopHeads::revisit_at_next_arrival, 1, 3 + 3},
      {"cut short", &LoopHeads::retry, 3, 3 + 12},
      {"cut short by a device event", &LoopHeads::postpone, 3 + 12, 3 + 12},
      {"rejected", &LoopHeads::reject, 3 + 12, 3 + 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    LoopHeads heads;
    arrivals_until_due(heads, kHead);
    heads.reject(kHead);
    EXPECT_EQ(arrivals_until_due(heads, kHead), 3 + 3);
    heads.reject(kHead);
    EXPECT_EQ(arrivals_until_due(heads, kHead), 3 + 6);
    (heads.*c.settle)(kHead);
    EXPECT_EQ(arrivals_until_due(heads, kHead), c.wait);
    heads.reject(kHead);
    EXPECT_EQ(arrivals_until_due(heads, kHead), c.wait_after_next_rejection);
  }
}

TEST(LoopHeads, TheBackoffStopsGrowingOnceItReachesItsLimit) {
  LoopHeads heads;
  arrivals_until_due(heads, kHead);
  std::vector<int> waits;
  for (int rejection = 0; rejection < 13; ++rejection) {
    heads.reject(kHead);
    waits.push_back(arrivals_until_due(heads, kHead) - LoopHeads::kArrivalsBeforeCheck);
  }
  EXPECT_EQ(waits, (std::vector<int>{3, 6, 12, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144, 6144}));
}

// A loop that did not qualify, pushed out of the table and counted again, waits as long as it
// was to wait, keeps its back-off, and keeps what its cache misses showed.
TEST(LoopHeads, WhatAChecksFoundOutlastsTheHeadBeingPushedOut) {
  LoopHeads heads;
  arrivals_until_due(heads, kHead);
  heads.reject(kHead);
  arrivals_until_due(heads, kHead);
  heads.reject(kHead);  // waits 3 + 6, back-off 12
  heads.note_missed(kHead);
  crowd_out(heads);
  EXPECT_TRUE(heads.missed(kHead));
  EXPECT_FALSE(heads.missed(kHead + 8));
  // The first arrival brings the head back in.
  EXPECT_EQ(arrivals_until_due(heads, kHead), 1 + 3 + 6);
  heads.reject(kHead);
  crowd_out(heads);
  EXPECT_EQ(arrivals_until_due(heads, kHead), 1 + 3 + 12);

  // A loop that qualified comes back as a new one would.
  heads.revisit(kHead);
  crowd_out(heads);
  EXPECT_EQ(arrivals_until_due(heads, kHead), 1 + 3);
}

// Blocks of code that keep the entries their jumps arrived at last see the heads due exactly
// when the table alone does, whatever pushes heads out and whatever their checks found.
TEST(LoopHeads, JumpsThatKeepTheirRecentEntriesAreCountedAsTheTableCountsThem) {
  LoopHeads plain;
  LoopHeads kept;
  std::array<LoopHeads::Recent, 3> blocks;
  blocks.fill(LoopHeads::none_recent());
  std::mt19937 random(19);
  for (int jump = 0; jump < 200000; ++jump) {
    // A few busy heads, and now and then one of many others.
    const std::uint32_t target =
        random() % 8 != 0 ? 0x07000100 + 2 * (random() % 4) : 0x07004000 + 2 * (random() % 200);
    LoopHeads::Recent& block = blocks[random() % blocks.size()];
    const bool due = plain.note_backward_jump(target);
    ASSERT_EQ(kept.note_backward_jump(target, block), due) << jump;
    if (!due) continue;
    ASSERT_EQ(kept.head(), plain.head());
    switch (random() % 5) {
      case 0:
        plain.revisit(target), kept.revisit(target);
        break;
      case 1:
        plain.revisit_at_next_arrival(target), kept.revisit_at_next_arrival(target);
        break;
      case 2:
        plain.retry(target), kept.retry(target);
        break;
      case 3:
        plain.postpone(target), kept.postpone(target);
        break;
      default:
        plain.reject(target), kept.reject(target);
    }
  }
}

}  // namespace
}  // namespace korvane
