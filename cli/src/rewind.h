#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "korvane/snapshot.h"

namespace korvane {

class VirtualBoy;

// The recent past of the machine, one state per shown frame, for running the game backwards.
// The newest state is kept whole; each older one is kept as what turns the state after it back
// into it: the blocks that changed between the two, as they were, compressed with zstd unless
// they are few.
// Recording writes the present state over the newest and compresses what changed, which
// costs little when little changed. The oldest states are dropped once the history holds
// more frames or bytes than its limits.
class RewindHistory {
 public:
  RewindHistory(std::size_t max_frames, std::size_t max_bytes);
  ~RewindHistory();
  RewindHistory(const RewindHistory&) = delete;
  RewindHistory& operator=(const RewindHistory&) = delete;

  // Adds the machine's present state as the newest.
  void record(VirtualBoy& machine);
  // Puts the machine back into the state recorded before the newest one, which that state
  // then replaces as the newest; false (and nothing changes) when there is none.
  bool step_back(VirtualBoy& machine);

  // States that step_back can still return to, and the bytes the history holds.
  std::size_t frames() const { return differences_.size(); }
  std::size_t bytes() const {
    return bytes_ + newest_.capacity() + changes_.blocks.capacity() + blocks_.capacity() +
           compressed_.capacity();
  }

 private:
  std::size_t max_frames_;
  std::size_t max_bytes_;
  std::vector<std::uint8_t> newest_;
  StateChanges changes_;
  std::vector<std::uint8_t> blocks_;
  std::vector<std::uint8_t> compressed_;
  // The changed blocks as StateChanges notes them, compressed or (when small) as they are.
  struct Difference {
    std::vector<std::uint8_t> bytes;
    bool compressed = true;
    std::size_t old_size = 0;
  };
  // Stores `size` bytes as the difference's.
  void keep(Difference& difference, const std::uint8_t* bytes, std::size_t size);
  std::deque<Difference> differences_;
  // The room of the difference dropped last, for the next one (see keep); not counted in
  // bytes().
  std::vector<std::uint8_t> spare_;
  std::size_t bytes_ = 0;
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace korvane
