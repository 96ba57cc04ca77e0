#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

// Loops are recognised by their heads, the targets of backward branches and jumps (and of a
// branch to itself). A few heads are remembered at once, since a pass through a loop that
// calls a subroutine makes several backward jumps. A head is reported after a few arrivals;
// the loop there is then checked, and looked at again after a few more arrivals (at the next
// one when it was skipped to its end), or, when it did not qualify, only after more and more
// of them.
//
// Every taken backward jump arrives here, so an arrival only counts down the arrivals left
// before its head is due, in the entry its address picks: a loop that does not qualify costs
// no more than that between its checks.
class LoopHeads {
 public:
  // Arrivals at a new head before the loop there is examined, and after a check that was cut
  // short or found a loop it skipped a part of.
  static constexpr std::int32_t kArrivalsBeforeCheck = 3;
  // A back-off doubles at every rejection while it is below this many arrivals.
  static constexpr std::int32_t kBackoffGrowsBelow = 4096;

  // A backward jump or taken branch reached `target`; true when the loop there is due for a
  // check (it is then head()).
  [[gnu::always_inline]] bool note_backward_jump(std::uint32_t target) {
    Head* head = &heads_[first_of_pair(target)];
    if (head->address != target) [[unlikely]] {
      ++head;
      if (head->address != target) {
        take_over(target);
        return false;
      }
    }
    if (--head->countdown != 0) [[likely]]
      return false;
    // Due again at the next arrival until checked (a run that checks no loops leaves it so).
    head->countdown = 1;
    head_ = target;
    return true;
  }

  // The head reported last.
  std::uint32_t head() const { return head_; }

  // The loop at `head` (reported before; the jumps of its check may have reported others
  // since) had a part of its passes skipped, up to an event it can see: it is looked at again
  // after a few more arrivals, having shown it may qualify...
  void revisit(std::uint32_t head) { settle(head, kArrivalsBeforeCheck, kArrivalsBeforeCheck); }
  // ...or at its next arrival when skipped to its end, such as a delay loop counted down to
  // zero: the program is likely to run it once more from the start, and the sooner it is
  // looked at, the more of it is skipped.
  void revisit_at_next_arrival(std::uint32_t head) { settle(head, 1, kArrivalsBeforeCheck); }
  // It did not qualify: it waits for its back-off, which doubles for the next time.
  void reject(std::uint32_t head) {
    const std::size_t index = entry_for(head);
    const std::int32_t backoff = info_[index].backoff;
    settle_at(index, kArrivalsBeforeCheck + backoff,
              backoff < kBackoffGrowsBelow ? 2 * backoff : backoff);
  }

 private:
  // What an arrival looks at: the head's address, and the arrivals left before it is due.
  struct Head {
    std::uint32_t address = 0xFFFFFFFF;
    std::int32_t countdown = 0;
  };
  // What only a check looks at.
  struct Info {
    std::int32_t backoff = kArrivalsBeforeCheck;
  };
  // Pairs of entries; a head may take either entry of the pair its address picks. A
  // multiplicative hash picks the pair, so that heads a few instructions apart rarely share
  // one, and two heads of one loop that do are both kept rather than taking each other's
  // place (and back-off) at every pass.
  static constexpr unsigned kPairBits = 3;
  static constexpr std::size_t kEntries = std::size_t{2} << kPairBits;
  static constexpr std::size_t kNone = kEntries;
  static constexpr std::size_t first_of_pair(std::uint32_t address) {
    return ((address * 0x9E3779B1u) >> (32 - kPairBits)) * 2;
  }

  std::size_t find(std::uint32_t address) const {
    const std::size_t first = first_of_pair(address);
    if (heads_[first].address == address) return first;
    if (heads_[first + 1].address == address) return first + 1;
    return kNone;
  }
  // The entry of `address`, or the one it is to take over: of the pair, the entry whose head
  // was rejected least gives way.
  std::size_t entry_for(std::uint32_t address) const {
    const std::size_t index = find(address);
    if (index != kNone) return index;
    const std::size_t first = first_of_pair(address);
    return info_[first].backoff <= info_[first + 1].backoff ? first : first + 1;
  }
  // A first arrival at a head not in the table.
  [[gnu::noinline]] void take_over(std::uint32_t address) {
    const std::size_t index = entry_for(address);
    heads_[index] = {address, kArrivalsBeforeCheck};
    info_[index] = {};
  }

  void settle(std::uint32_t head, std::int32_t countdown, std::int32_t backoff) {
    settle_at(entry_for(head), countdown, backoff);
  }
  void settle_at(std::size_t index, std::int32_t countdown, std::int32_t backoff) {
    heads_[index].countdown = countdown;
    info_[index].backoff = backoff;
  }

  std::array<Head, kEntries> heads_{};
  std::array<Info, kEntries> info_{};
  std::uint32_t head_ = 0;
};

}  // namespace korvane
