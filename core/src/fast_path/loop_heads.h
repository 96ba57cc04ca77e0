#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

// Loops are recognised by their heads, the targets of backward branches and jumps (and of a
// branch to itself). A few heads are counted at once, since a pass through a loop that calls
// a subroutine makes several backward jumps; a head is reported after a few arrivals while it
// is among them. The loop there is then checked, and looked at again after a few more
// arrivals (at the next one when it was skipped to its end), or, when it did not qualify,
// only after more and more of them.
//
// Every taken backward jump arrives here, so an arrival only counts down the arrivals left
// before its head is due, in the entry its address picks: a loop that does not qualify costs
// no more than that between its checks. What the checks found is kept apart for many more
// heads than are counted, so that a loop that did not qualify, pushed out by others and
// counted again, waits as long as it would have waited, rather than being checked, and
// rejected, afresh.
class LoopHeads {
 public:
  // Arrivals at a new head before the loop there is examined, and after a check that was cut
  // short or found a loop it skipped a part of.
  static constexpr std::int32_t kArrivalsBeforeCheck = 3;
  // A back-off doubles at every rejection while it is below this many arrivals.
  static constexpr std::int32_t kBackoffGrowsBelow = 4096;

  // An entry that counts a head: its address, and the arrivals left before it is due.
  struct Head {
    std::uint32_t address = kNoHead;
    std::int32_t countdown = 0;
  };
  // The entries a caller's jumps arrived at last, the latest first, such as those of the
  // heads a block of code jumps back to: a block may end a loop and an inner one.
  struct Recent {
    Head* latest;
    Head* before;
  };
  // For a caller before its first jump: entries that no jump arrives at.
  static Recent none_recent() { return {&nowhere_, &nowhere_}; }

  // A backward jump or taken branch reached `target`; true when the loop there is due for a
  // check (it is then head()).
  [[gnu::always_inline]] bool note_backward_jump(std::uint32_t target) {
    Head* const pair = &heads_[first_of_pair(target)];
    Head* head = pair;
    if (head->address != target) [[unlikely]] {
      head = pair + 1;
      if (head->address != target) {
        take_over(target);
        return false;
      }
    }
    return count_down(*head);
  }
  // The same for a caller that keeps the entries its jumps arrived at last in `recent`: while
  // one of them still counts `target`, the arrival costs no look in the table.
  [[gnu::always_inline]] bool note_backward_jump(std::uint32_t target, Recent& recent) {
    Head* head = recent.latest;
    if (head->address != target) [[unlikely]] {
      head = recent.before;
      if (head->address != target) {
        head = &heads_[first_of_pair(target)];
        if (head->address != target) {
          ++head;
          if (head->address != target) {
            recent = {take_over(target), recent.latest};
            return false;
          }
        }
      }
      recent = {head, recent.latest};
    }
    return count_down(*head);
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
  // Its check was cut short by what the loop did not do (an interrupt, the end of the run, a
  // first pass that missed in the cache): it is looked at again after a few more arrivals,
  // its back-off as it was.
  void retry(std::uint32_t head) { settle(head, kArrivalsBeforeCheck, record_for(head).backoff); }
  // A device event came during its pass, which a pass that takes long is likely to see
  // again: it waits for its back-off once more.
  void postpone(std::uint32_t head) {
    const std::int32_t backoff = record_for(head).backoff;
    settle(head, kArrivalsBeforeCheck + backoff, backoff);
  }
  // It did not qualify: it waits for its back-off, which doubles for the next time.
  void reject(std::uint32_t head) {
    const std::int32_t backoff = record_for(head).backoff;
    settle(head, kArrivalsBeforeCheck + backoff,
           backoff < kBackoffGrowsBelow ? 2 * backoff : backoff);
  }

  // Whether a pass of the loop at `head` that was checked missed in the instruction cache,
  // and noting that one did: the loop's later checks then look at the cache as it starts, to
  // see whether its passes leave it as they found it.
  bool missed(std::uint32_t head) const {
    const Record& record = records_[record_index(head)];
    return record.address == head && record.missed;
  }
  void note_missed(std::uint32_t head) { record_for(head).missed = true; }

 private:
  // What the last check of a head found: its back-off, the arrivals it was to wait for, and
  // whether a pass missed in the cache.
  struct Record {
    std::uint32_t address = kNoHead;
    std::int32_t backoff = kArrivalsBeforeCheck;
    std::int32_t wait = kArrivalsBeforeCheck;
    bool missed = false;
  };
  static constexpr std::uint32_t kNoHead = 0xFFFFFFFF;  // odd: no head lies there

  // Pairs of heads counted; a head may take either entry of the pair its address picks. A
  // multiplicative hash picks the pair, so that heads a few instructions apart rarely share
  // one, and two heads of one loop that do are both kept rather than taking each other's
  // place at every pass. Records are picked by the same hash, one per address.
  static constexpr unsigned kPairBits = 3;
  static constexpr unsigned kRecordBits = 10;
  static constexpr std::size_t first_of_pair(std::uint32_t address) {
    return ((address * 0x9E3779B1u) >> (32 - kPairBits)) * 2;
  }
  static constexpr std::size_t record_index(std::uint32_t address) {
    return (address * 0x9E3779B1u) >> (32 - kRecordBits);
  }

  // The record of `address`, begun afresh when it has none.
  Record& record_for(std::uint32_t address) {
    Record& record = records_[record_index(address)];
    if (record.address != address) record = {address};
    return record;
  }
  // The back-off of the head an entry counts (that of a new head when its record is gone).
  std::int32_t backoff_of(const Head& head) const {
    const Record& record = records_[record_index(head.address)];
    return record.address == head.address ? record.backoff : kArrivalsBeforeCheck;
  }
  // The entry that counts `address`, taken over for it if there is none: of the pair, the
  // entry whose head was rejected least gives way. A head comes in with the wait its record
  // gave it.
  Head& head_for(std::uint32_t address) {
    Head* const pair = &heads_[first_of_pair(address)];
    if (pair[0].address == address) return pair[0];
    if (pair[1].address == address) return pair[1];
    Head& head = backoff_of(pair[0]) <= backoff_of(pair[1]) ? pair[0] : pair[1];
    const Record& record = records_[record_index(address)];
    head = {address, record.address == address ? record.wait : kArrivalsBeforeCheck};
    return head;
  }
  // A first arrival at a head not counted.
  [[gnu::noinline]] Head* take_over(std::uint32_t address) { return &head_for(address); }
  [[gnu::always_inline]] bool count_down(Head& head) {
    head.countdown -= 1;
    if (head.countdown != 0) [[likely]]
      return false;
    return due(head);
  }
  // Kept out of line, so that an arrival that is not due is a count down in place.
  [[gnu::noinline]] bool due(Head& head) {
    // Due again at the next arrival until checked (a run that checks no loops leaves it so).
    head.countdown = 1;
    head_ = head.address;
    return true;
  }

  void settle(std::uint32_t address, std::int32_t wait, std::int32_t backoff) {
    head_for(address).countdown = wait;
    Record& record = record_for(address);
    record.backoff = backoff;
    record.wait = wait;
  }

  std::array<Head, std::size_t{2} << kPairBits> heads_{};
  std::array<Record, std::size_t{1} << kRecordBits> records_{};
  std::uint32_t head_ = 0;
  // Never counts a head: its address is odd, and a block's jumps go to even addresses.
  static Head nowhere_;
};

inline LoopHeads::Head LoopHeads::nowhere_;

}  // namespace korvane
