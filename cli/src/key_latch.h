#pragma once

#include <array>
#include <cstddef>

namespace korvane {

// What a refresh sees of N keys: down (held, or tapped since the refresh before) and
// pressed (went down at least once since the refresh before, even if held there already).
template <std::size_t N>
struct KeySnapshot {
  std::array<bool, N> down{};
  std::array<bool, N> pressed{};
};

// Collects key events between two refreshes so that no tap is lost. The program reads the
// keys only when it refreshes (in a running game, once per shown image), so a key pressed
// and released in between would otherwise never be seen: it counts as held at the next
// refresh instead. Keys are indices below N.
template <std::size_t N>
class KeyLatch {
 public:
  void press(std::size_t key) {
    held_[key] = true;
    pressed_[key] = true;
  }
  void release(std::size_t key) { held_[key] = false; }

  // The state for this refresh; the taps are then forgotten.
  KeySnapshot<N> take() {
    KeySnapshot<N> snapshot;
    for (std::size_t i = 0; i < N; ++i) {
      snapshot.down[i] = held_[i] || pressed_[i];
    }
    snapshot.pressed = pressed_;
    pressed_ = {};
    return snapshot;
  }

 private:
  std::array<bool, N> held_{};
  std::array<bool, N> pressed_{};
};

}  // namespace korvane
