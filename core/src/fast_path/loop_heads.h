#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

// Loops are recognised by their heads, the targets of backward branches and jumps. A few
// heads are remembered at once, since a pass through a loop that calls a subroutine makes
// several backward jumps. A head is reported after a few arrivals in a row; the loop there is
// then checked, and looked at again after a few more arrivals, or, when it did not qualify,
// only after more and more of them.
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
  // The loop at head() is looked at again after a few more arrivals...
  void revisit() { entry_for(head_).arrivals = 0; }
  // ...or, when it did not qualify, only after more and more of them.
  void reject() {
    Entry& entry = entry_for(head_);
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

  Entry& entry_for(std::uint32_t address) {
    // A multiplicative hash: heads a few instructions apart do not share an entry.
    return entries_[(address * 0x9E3779B1u) >> 28];
  }

  std::array<Entry, kEntries> entries_{};
  std::uint32_t head_ = 0;
};

}  // namespace korvane
