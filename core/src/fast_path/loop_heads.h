#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

// Loops are recognised by their heads, the targets of backward branches and jumps (and of a
// branch to itself). A few
// heads are remembered at once, since a pass through a loop that calls a subroutine makes
// several backward jumps. A head is reported after a few arrivals in a row; the loop there is
// then checked, and looked at again after a few more arrivals (at the next one when it was
// skipped to its end), or, when it did not qualify, only after more and more of them.
class LoopHeads {
 public:
  // Taken backward branches or jumps to the same target in a row before the loop there is
  // examined.
  static constexpr std::int32_t kArrivalsBeforeCheck = 3;

  // A backward jump or taken branch reached `target`; true when the loop there is due for a
  // check (it is then head()).
  [[gnu::always_inline]] bool note_backward_jump(std::uint32_t target) {
    Entry& entry = entry_for(target);
    if (entry.address != target) {
      entry = {target, 0, kArrivalsBeforeCheck};
    } else if (++entry.arrivals >= kArrivalsBeforeCheck) {
      head_ = target;
      return true;
    }
    return false;
  }

  // The head reported last.
  std::uint32_t head() const { return head_; }
  // The loop at `head` (reported before; the jumps of its check may have reported others
  // since) is looked at again after a few more arrivals...
  void revisit(std::uint32_t head) {
    Entry& entry = entry_for(head);
    entry.arrivals = 0;
    entry.backoff = kArrivalsBeforeCheck;
  }
  // A loop skipped to its end, such as a delay loop counted down to zero, is looked at again
  // at its next arrival: the program is likely to run it once more from the start, and the
  // sooner it is looked at, the more of it is skipped.
  void revisit_at_next_arrival(std::uint32_t head) {
    Entry& entry = entry_for(head);
    entry.arrivals = kArrivalsBeforeCheck - 1;
    entry.backoff = kArrivalsBeforeCheck;
  }
  // ...or, when it did not qualify, only after more and more of them.
  void reject(std::uint32_t head) {
    Entry& entry = entry_for(head);
    entry.arrivals = -entry.backoff;
    if (entry.backoff < 4096) entry.backoff *= 2;
  }

 private:
  struct Entry {
    std::uint32_t address = 0xFFFFFFFF;
    std::int32_t arrivals = 0;
    std::int32_t backoff = kArrivalsBeforeCheck;
  };
  static constexpr std::size_t kEntries = 16;

  // The entry of the head at `address`, or the one it is to take over. A multiplicative hash
  // picks a pair of entries, so that heads a few instructions apart rarely share one, and two
  // heads of one loop that do are both kept rather than taking each other's place (and
  // backoff) at every pass. Of the pair, the entry whose head was rejected least gives way.
  [[gnu::always_inline]] Entry& entry_for(std::uint32_t address) {
    Entry* const pair = &entries_[((address * 0x9E3779B1u) >> 29) * 2];
    if (pair[0].address == address) return pair[0];
    if (pair[1].address == address) return pair[1];
    return pair[0].backoff <= pair[1].backoff ? pair[0] : pair[1];
  }

  std::array<Entry, kEntries> entries_{};
  std::uint32_t head_ = 0;
};

}  // namespace korvane
