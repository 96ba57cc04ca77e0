#pragma once

#include <cstdint>

#include "fast_path/loop_heads.h"
#include "korvane/interconnect.h"

namespace korvane {

// The bus the machine runs its CPU on: the memory map, whose accesses it passes straight on,
// and the loop heads, which hear of every backward jump. Inlined, it costs nothing beyond
// the memory map itself.
struct MachineBus {
  Interconnect& memory;
  LoopHeads& heads;

  [[gnu::always_inline]] std::uint8_t read_byte(std::uint32_t address) {
    return memory.read_byte(address);
  }
  [[gnu::always_inline]] std::uint16_t read_halfword(std::uint32_t address) {
    return memory.read_halfword(address);
  }
  [[gnu::always_inline]] std::uint32_t read_word(std::uint32_t address) {
    return memory.read_word(address);
  }
  [[gnu::always_inline]] bool fetch_from_rom(std::uint32_t address,
                                             std::uint32_t& halfwords) const {
    return memory.fetch_from_rom(address, halfwords);
  }
  [[gnu::always_inline]] void write_byte(std::uint32_t address, std::uint8_t value) {
    memory.write_byte(address, value);
  }
  [[gnu::always_inline]] void write_halfword(std::uint32_t address, std::uint16_t value) {
    memory.write_halfword(address, value);
  }
  [[gnu::always_inline]] void write_word(std::uint32_t address, std::uint32_t value) {
    memory.write_word(address, value);
  }
  // Reads without effects, for the value a watchpoint hit reports.
  std::uint8_t peek_byte(std::uint32_t address) { return memory.peek_byte(address); }
  std::uint16_t peek_halfword(std::uint32_t address) { return memory.peek_halfword(address); }
  std::uint32_t peek_word(std::uint32_t address) { return memory.peek_word(address); }
  [[gnu::always_inline]] bool note_backward_jump(std::uint32_t target) {
    return heads.note_backward_jump(target);
  }
  [[gnu::always_inline]] bool note_backward_jump(std::uint32_t target, LoopHeads::Recent& recent) {
    return heads.note_backward_jump(target, recent);
  }
};

}  // namespace korvane
