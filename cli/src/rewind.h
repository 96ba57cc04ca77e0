#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace korvane {

class VirtualBoy;

// The recent past of the machine, one state per shown frame, for running the game backwards.
// The newest state is kept whole; each older one is kept as the difference that turns the
// state after it back into it: the blocks of the state that changed, compressed with zstd.
// Recording therefore costs a copy of the state, a comparison and the compression of what
// changed. The oldest states are dropped once the history holds more frames or bytes than
// its limits.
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
  std::size_t bytes() const { return bytes_ + newest_.capacity() + scratch_.capacity(); }

 private:
  void drop_oldest();

  std::size_t max_frames_;
  std::size_t max_bytes_;
  std::vector<std::uint8_t> newest_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> changes_;
  // Each holds the compressed changes, or (after a state of another length) the whole older
  // state compressed.
  struct Difference {
    std::vector<std::uint8_t> compressed;
    bool whole = false;
  };
  std::deque<Difference> differences_;
  std::size_t bytes_ = 0;
  struct Contexts;
  Contexts* contexts_;
};

}  // namespace korvane
