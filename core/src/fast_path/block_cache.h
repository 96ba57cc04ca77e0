#pragma once

// The decoded-block cache: straight runs of ROM code decoded once into compact entries and
// run by one switch each, with the instruction-cache model and the device clock settled per
// block instead of per instruction. It changes no result: a block runs only where every
// step inside it would have taken the devices' quiet path, and stops after any access that
// can look at the devices.

#include <cstdint>
#include <memory>
#include <utility>

#include "fast_path/machine_bus.h"
#include "korvane/instruction.h"
#include "korvane/interconnect.h"
#include "korvane/v810.h"
#include "v810_execute.h"

namespace korvane {

class BlockCache {
 public:
  // Start addresses looked up at once (a power of two): a table of slots by address, in
  // pairs that a start address may take either of, each naming its block in a pool that is
  // filled in order and emptied as a whole when full, so that only the blocks in use take
  // memory.
  static constexpr std::uint32_t kSlotBits = 16;
  static constexpr std::uint32_t kSlots = 1u << kSlotBits;
  static constexpr std::uint32_t kPoolBlocks = 8192;
  // Instructions at most in one block.
  static constexpr std::uint32_t kMaxInstructions = 16;

  // One instruction, decoded: its operation and operands, where it lies in the block, and
  // what the block has cost by the time it starts.
  struct Decoded {
    Operation op;
    std::uint8_t reg1;
    std::uint8_t reg2;
    // Bytes from the block's start to this instruction and to the next one.
    std::uint8_t offset;
    std::uint8_t next_offset;
    // Halfwords fetched from the block's start through this instruction.
    std::uint8_t halfwords_through;
    // Cycles of the instructions before it in the block.
    std::uint16_t cycles_before;
    // The immediate or displacement, widened as the instruction uses it; the absolute target
    // of a branch or jump.
    std::uint32_t imm;
  };

  struct Block {
    std::uint32_t start;
    // The address after the last instruction.
    std::uint32_t end;
    // Instructions decoded; 0 when the first one is left to the single step.
    std::uint32_t count;
    // The instruction-cache model's state (V810::cache_epoch_) in which every fetch of the
    // block was found to hit.
    std::uint64_t hits_epoch;
    // The instructions, then an end mark (Operation::Unrecognized) unless the last one
    // ends the block itself.
    Decoded code[kMaxInstructions + 1];
  };

  // What a run of one block did. The devices have had the quiet part of every instruction
  // but the last; the last one's cycles are left for the caller to advance by.
  struct Run {
    std::uint32_t quiet_cycles = 0;
    std::uint32_t last_cycles = 0;
    std::uint32_t instructions = 0;  // 0: nothing ran, the caller takes a single step
    // The last instruction may have raised attention bits (a backward jump).
    bool attended = false;
  };

  BlockCache()
      : slots_(std::make_unique<Slot[]>(kSlots)),
        blocks_(std::make_unique_for_overwrite<Block[]>(kPoolBlocks + 1)) {
    blocks_[kEmptyBlock].count = 0;
    clear();
  }

  // Forgets every block (a state load, a new cartridge).
  void clear() {
    // An empty slot leads to the block of no instructions, so that a PC that happens to equal
    // its start mark (an odd PC from a state file) still takes the single step.
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) slots_[slot] = {kNoBlock, kEmptyBlock};
    used_ = 0;
  }

  // Runs the block at the CPU's PC while the devices stay quiet through all its instructions
  // but the last and the run's `cycles` stay below `limit`; a run with no instructions
  // leaves the step to the caller. The CPU is neither halted nor inside a bit-string
  // instruction, and no watchpoint is set.
  //
  // While the timer requests its interrupt in every step, a CPU that refuses it (`code`)
  // runs the steps up to the next device event as quiet ones: the requests change nothing,
  // and only the last instruction of a block changes what the CPU refuses.
  [[gnu::always_inline]] inline Run run(V810& cpu, MachineBus& bus, std::uint64_t cycles,
                                        std::uint64_t limit, std::uint16_t timer_code) {
    const std::uint32_t pc = cpu.pc_;
    Slot* slot = &slots_[slot_of(pc)];
    if (slot->start != pc) [[unlikely]] {
      slot = find_or_decode(pc, slot, bus.memory);
      if (slot == nullptr) return {};
    }
    Block& block = blocks_[slot->block];
    if (block.count == 0) return {};
    const std::uint32_t quiet = block.code[block.count - 1].cycles_before;
    const DeviceClock& clock = bus.memory.device_clock();
    std::uint32_t room = clock.quiet_room();
    if (quiet >= room && cpu.refuses_interrupt(timer_code)) room = clock.event_room();
    if (quiet >= room || cycles + quiet >= limit) return {};
    if (!cpu.cache_enable_) return execute<kNoCache>(cpu, bus, block);
    if (block.hits_epoch == cpu.cache_epoch_.value || all_hit(cpu, block)) {
      block.hits_epoch = cpu.cache_epoch_.value;
      return execute<kAllHits>(cpu, bus, block);
    }
    return execute<kLookups>(cpu, bus, block);
  }

 private:
  static constexpr std::uint32_t kNoBlock = 1;               // odd: no block starts there
  static constexpr std::uint32_t kEmptyBlock = kPoolBlocks;  // past the pool, never decoded
  enum CacheMode { kNoCache, kAllHits, kLookups };
  struct Slot {
    std::uint32_t start;
    std::uint32_t block;  // index in blocks_
  };

  // The first slot of the pair a start address may be found in (the second is the one after
  // it). A multiplicative hash, so that code at addresses that differ in their high bits
  // spreads over the table.
  static std::uint32_t slot_of(std::uint32_t pc) {
    return ((pc * 0x9E3779B1u) >> (32 - kSlotBits)) & ~1u;
  }

  // The slot of the block at `pc` when the first slot of its pair (`first`) holds another:
  // the second slot, or a block decoded now into the first, whose former block moves to
  // the second, so that the two most recently decoded blocks of a pair both stay. No slot
  // for an odd PC, which the single step reports.
  Slot* find_or_decode(std::uint32_t pc, Slot* first, const Interconnect& memory) {
    Slot* const second = first + 1;
    if (second->start == pc) {
      std::swap(*first, *second);
      return first;
    }
    if ((pc & 1) != 0) return nullptr;
    if (used_ == kPoolBlocks) clear();
    *second = *first;
    *first = {pc, used_++};
    decode(blocks_[first->block], pc, memory);
    return first;
  }

  // Whether instructions of `op` may stand inside a block (the rest end the block before
  // them and run as single steps: they change the PSW's interrupt bits or the cache model,
  // halt, raise exceptions or run long).
  static constexpr bool fits_in_block(Operation op) {
    switch (op) {
      case Operation::Halt:
      case Operation::BitString:
      case Operation::Unrecognized:
        return false;
      default:
        return true;
    }
  }
  // Jumps and branches, which end their block.
  // Jumps, branches and "reti" end their block, and so do "ldsr", which may change the
  // instruction-cache model or the PSW, "cli", after which an interrupt may be accepted,
  // and a division, which may enter its exception.
  static constexpr bool ends_block(Operation op) {
    return op == Operation::Jmp || op == Operation::Jr || op == Operation::Jal ||
           op == Operation::Reti || op == Operation::Ldsr || op == Operation::Cli ||
           op == Operation::Div || op == Operation::Divu ||
           (op >= Operation::Bv && op <= Operation::Bgt);
  }
  // Instructions of two halfwords.
  static constexpr bool is_long(Operation op) {
    return op >= Operation::Movea && op <= Operation::OutW;
  }
  // The cycles of an instruction that may stand before the last one of a block.
  static constexpr std::uint32_t cycles_of(Operation op) {
    if (op == Operation::Mul || op == Operation::Mulu) return 13;
    if (op == Operation::Cli || op == Operation::Sei) return 12;
    if (op >= Operation::LdB && op <= Operation::OutW) return 4;
    return 1;
  }

  static void decode(Block& block, std::uint32_t start, const Interconnect& memory) {
    block.start = start;
    block.count = 0;
    block.hits_epoch = 0;
    std::uint32_t pc = start;
    std::uint32_t halfwords = 0;
    std::uint32_t cycles = 0;
    std::uint32_t last_cycles = 0;
    while (block.count < kMaxInstructions) {
      std::uint32_t fetched;
      if (!memory.fetch_from_rom(pc, fetched)) break;
      const auto h1 = static_cast<std::uint16_t>(fetched);
      const auto h2 = static_cast<std::uint16_t>(fetched >> 16);
      const Operation op = operation_bits(h1);
      if (!fits_in_block(op)) break;
      // An unrecognized sub-operation is left to the single step, which reports it.
      if (op == Operation::Extended && !detail::sub_op_slots[h2 >> 10].recognized) break;
      const bool two = is_long(op);
      // Code running up to the top of the address space wraps round to 0; the block's end
      // would then lie below its start, so the single step takes that instruction.
      if (pc + (two ? 4u : 2u) < pc) break;
      Decoded& d = block.code[block.count++];
      d.op = op;
      d.reg1 = static_cast<std::uint8_t>(reg1_field(h1));
      d.reg2 = static_cast<std::uint8_t>(reg2_field(h1));
      d.offset = static_cast<std::uint8_t>(pc - start);
      d.next_offset = static_cast<std::uint8_t>(pc - start + (two ? 4 : 2));
      halfwords += two ? 2 : 1;
      d.halfwords_through = static_cast<std::uint8_t>(halfwords);
      d.cycles_before = static_cast<std::uint16_t>(cycles);
      d.imm = immediate_of(op, pc, h1, h2);
      last_cycles = op == Operation::Extended ? sub_op_cycles(detail::sub_op_slots[h2 >> 10].member)
                                              : cycles_of(op);
      cycles += last_cycles;
      pc += two ? 4 : 2;
      if (ends_block(op)) break;
    }
    block.end = pc;
    if (block.count != 0 && !ends_block(block.code[block.count - 1].op)) {
      Decoded& end = block.code[block.count];
      end = {};
      end.op = Operation::Unrecognized;
      end.offset = end.next_offset = static_cast<std::uint8_t>(pc - start);
      // The end mark holds the cycles of the instruction before it.
      end.imm = last_cycles;
    }
  }

  static constexpr std::uint32_t immediate_of(Operation op, std::uint32_t pc, std::uint16_t h1,
                                              std::uint16_t h2) {
    if (op >= Operation::Bv && op <= Operation::Bgt) return branch_target(pc, h1);
    switch (op) {
      case Operation::MovImm:
      case Operation::AddImm:
      case Operation::CmpImm:
        return sign_extend(imm5_field(h1), 5);
      case Operation::Setf:
        return imm5_field(h1) & 0xF;
      case Operation::Extended:
        return static_cast<std::uint32_t>(detail::sub_op_slots[h2 >> 10].member);
      case Operation::Jr:
      case Operation::Jal:
        return jump_target(pc, h1, h2);
      case Operation::Ori:
      case Operation::Andi:
      case Operation::Xori:
        return h2;
      case Operation::Movhi:
        return static_cast<std::uint32_t>(h2) << 16;
      default:
        return is_long(op) ? sign_extend(h2, 16) : imm5_field(h1);
    }
  }

  // Whether every fetch of the block hits in the instruction-cache model as it stands.
  static bool all_hit(const V810& cpu, const Block& block) {
    for (std::uint32_t address = block.start & ~3u; address < block.end; address += 4) {
      if (cpu.valid_subblock_tags_[(address >> 2) & (2 * V810::kCacheEntries - 1)] !=
          address >> 10) {
        return false;
      }
    }
    return true;
  }

  template <CacheMode kCache>
  [[gnu::always_inline]] inline Run execute(V810& cpu, MachineBus& bus, const Block& block);

  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<Block[]> blocks_;
  std::uint32_t used_ = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch-enum"
template <BlockCache::CacheMode kCache>
[[gnu::always_inline]] inline BlockCache::Run BlockCache::execute(V810& cpu, MachineBus& bus,
                                                                  const Block& block) {
  std::uint32_t* const regs = cpu.regs_.data();
  Psw& psw = cpu.psw_;
  Interconnect& memory = bus.memory;
  const std::uint32_t start = block.start;
  Run run;
  const Decoded* d = block.code;

  // Cycles of the block already added to the device clock.
  std::uint32_t added = 0;
  // The instruction `d` is the last: the PC goes to `next`, the devices get the cycles
  // before it, and it reports `cycles` of its own.
  const auto finish = [&](std::uint32_t next, std::uint32_t cycles) KORVANE_INLINE {
    memory.advance_devices_quietly(d->cycles_before - added);
    cpu.pc_ = next;
    run.quiet_cycles = d->cycles_before;
    run.last_cycles = cycles;
    run.instructions = static_cast<std::uint32_t>(d - block.code) + 1;
    if constexpr (kCache == kAllHits) cpu.cache_hits_ += d->halfwords_through;
    return run;
  };
  // An access the plain path does not serve. It may look at the devices, so they are
  // brought to the instruction's start first; one that brought them up to date (a device
  // register written) may have moved their next event, and the block ends after it.
  const auto slow = [&](auto access) KORVANE_INLINE {
    cpu.pc_ = start + d->offset;
    memory.advance_devices_quietly(d->cycles_before - added);
    added = d->cycles_before;
    const std::uint64_t updates = memory.device_clock().visible_updates();
    access();
    return memory.device_clock().visible_updates() != updates;
  };
  const auto jump = [&](std::uint32_t target) KORVANE_INLINE {
    const std::uint32_t pc = start + d->offset;
    if (target <= pc) {
      if (bus.note_backward_jump(target)) cpu.attention_ |= V810::kJumpNoted;
      run.attended = true;
    }
    return finish(target, 3);
  };
  const auto branch = [&](bool taken) KORVANE_INLINE {
    if (taken) return jump(d->imm);
    return finish(block.end, 1);
  };
  const auto set = [&](unsigned reg, std::uint32_t value) KORVANE_INLINE {
    regs[reg] = value;
    regs[0] = 0;
  };
  const auto logical = [&](std::uint32_t result) KORVANE_INLINE {
    cpu.set_logical_flags(result);
    set(d->reg2, result);
  };

  for (;; ++d) {
    if constexpr (kCache == kLookups) {
      const std::uint32_t pc = start + d->offset;
      if (d->op != Operation::Unrecognized) {
        cpu.cache_lookup(pc);
        if (d->next_offset - d->offset == 4) {
          if ((pc & 2) == 0) {
            ++cpu.cache_hits_;
          } else {
            cpu.cache_lookup(pc + 2);
          }
        }
      }
    }
    const std::uint32_t v1 = regs[d->reg1];
    const std::uint32_t v2 = regs[d->reg2];
    switch (d->op) {
      case Operation::Bv:
        return branch(psw.ov);
      case Operation::Bc:
        return branch(psw.cy);
      case Operation::Bz:
        return branch(psw.z);
      case Operation::Bnh:
        return branch(psw.cy || psw.z);
      case Operation::Bn:
        return branch(psw.s);
      case Operation::Br:
        return branch(true);
      case Operation::Blt:
        return branch(psw.s != psw.ov);
      case Operation::Ble:
        return branch((psw.s != psw.ov) || psw.z);
      case Operation::Bnv:
        return branch(!psw.ov);
      case Operation::Bnc:
        return branch(!psw.cy);
      case Operation::Bnz:
        return branch(!psw.z);
      case Operation::Bh:
        return branch(!psw.cy && !psw.z);
      case Operation::Bp:
        return branch(!psw.s);
      case Operation::BNop:
        return branch(false);
      case Operation::Bge:
        return branch(psw.s == psw.ov);
      case Operation::Bgt:
        return branch((psw.s == psw.ov) && !psw.z);

      case Operation::MovReg:
        set(d->reg2, v1);
        continue;
      case Operation::AddReg:
        set(d->reg2, cpu.add_with_flags(v2, v1));
        continue;
      case Operation::Sub:
        set(d->reg2, cpu.sub_with_flags(v2, v1));
        continue;
      case Operation::CmpReg:
        cpu.sub_with_flags(v2, v1);
        continue;
      case Operation::ShlReg:
        set(d->reg2, cpu.shift_left(v2, v1 & 0x1F));
        continue;
      case Operation::ShrReg:
        set(d->reg2, cpu.shift_right(v2, v1 & 0x1F));
        continue;
      case Operation::SarReg:
        set(d->reg2, cpu.shift_right_arithmetic(v2, v1 & 0x1F));
        continue;
      case Operation::Or:
        logical(v2 | v1);
        continue;
      case Operation::And:
        logical(v2 & v1);
        continue;
      case Operation::Xor:
        logical(v2 ^ v1);
        continue;
      case Operation::Not:
        logical(~v1);
        continue;
      case Operation::Jmp:
        return jump(v1 & ~1u);
      case Operation::Mul:
        cpu.multiply(d->reg1, d->reg2, true);
        continue;
      case Operation::Mulu:
        cpu.multiply(d->reg1, d->reg2, false);
        continue;

      case Operation::MovImm:
        set(d->reg2, d->imm);
        continue;
      case Operation::AddImm:
        set(d->reg2, cpu.add_with_flags(v2, d->imm));
        continue;
      case Operation::CmpImm:
        cpu.sub_with_flags(v2, d->imm);
        continue;
      case Operation::ShlImm:
        set(d->reg2, cpu.shift_left(v2, d->imm));
        continue;
      case Operation::ShrImm:
        set(d->reg2, cpu.shift_right(v2, d->imm));
        continue;
      case Operation::SarImm:
        set(d->reg2, cpu.shift_right_arithmetic(v2, d->imm));
        continue;
      case Operation::Setf:
        set(d->reg2, korvane::condition_holds(static_cast<Condition>(d->imm), psw) ? 1 : 0);
        continue;
      case Operation::Stsr:
        set(d->reg2,
            cpu.store_system_register(decode_system_register(static_cast<std::uint8_t>(d->imm))));
        continue;

      case Operation::Movea:
        set(d->reg2, v1 + d->imm);
        continue;
      case Operation::Addi:
        set(d->reg2, cpu.add_with_flags(v1, d->imm));
        continue;
      case Operation::Ori:
        logical(v1 | d->imm);
        continue;
      case Operation::Andi:
        logical(v1 & d->imm);
        continue;
      case Operation::Xori:
        logical(v1 ^ d->imm);
        continue;
      case Operation::Movhi:
        set(d->reg2, v1 + d->imm);
        continue;

      case Operation::Jr:
        return jump(d->imm);
      case Operation::Jal:
        set(31, block.end);
        return finish(d->imm, 3);

      case Operation::LdB:
      case Operation::InB: {
        const std::uint32_t address = v1 + d->imm;
        std::uint8_t byte;
        if (!memory.read_plain(address, byte)) [[unlikely]] {
          if (slow([&] { byte = bus.read_byte(address); })) {
            set(d->reg2, d->op == Operation::LdB ? sign_extend(byte, 8) : byte);
            return finish(start + d->next_offset, 4);
          }
        }
        set(d->reg2, d->op == Operation::LdB ? sign_extend(byte, 8) : byte);
        continue;
      }
      case Operation::LdH:
      case Operation::InH: {
        const std::uint32_t address = (v1 + d->imm) & ~1u;
        std::uint16_t halfword;
        if (!memory.read_plain(address, halfword)) [[unlikely]] {
          if (slow([&] { halfword = bus.read_halfword(address); })) {
            set(d->reg2, d->op == Operation::LdH ? sign_extend(halfword, 16) : halfword);
            return finish(start + d->next_offset, 4);
          }
        }
        set(d->reg2, d->op == Operation::LdH ? sign_extend(halfword, 16) : halfword);
        continue;
      }
      case Operation::LdW:
      case Operation::InW: {
        const std::uint32_t address = (v1 + d->imm) & ~3u;
        std::uint32_t word;
        if (!memory.read_plain(address, word)) [[unlikely]] {
          if (slow([&] { word = bus.read_word(address); })) {
            set(d->reg2, word);
            return finish(start + d->next_offset, 4);
          }
        }
        set(d->reg2, word);
        continue;
      }
      case Operation::StB:
      case Operation::OutB: {
        const std::uint32_t address = v1 + d->imm;
        if (!memory.write_plain(address, static_cast<std::uint8_t>(v2))) [[unlikely]] {
          if (slow([&] { bus.write_byte(address, static_cast<std::uint8_t>(v2)); }))
            return finish(start + d->next_offset, 4);
        }
        continue;
      }
      case Operation::StH:
      case Operation::OutH: {
        const std::uint32_t address = (v1 + d->imm) & ~1u;
        if (!memory.write_plain(address, static_cast<std::uint16_t>(v2))) [[unlikely]] {
          if (slow([&] { bus.write_halfword(address, static_cast<std::uint16_t>(v2)); }))
            return finish(start + d->next_offset, 4);
        }
        continue;
      }
      case Operation::StW:
      case Operation::OutW: {
        const std::uint32_t address = (v1 + d->imm) & ~3u;
        if (!memory.write_plain(address, v2)) [[unlikely]] {
          if (slow([&] { bus.write_word(address, v2); })) return finish(start + d->next_offset, 4);
        }
        continue;
      }

      // The end mark: the block ran into an instruction it leaves to the single step.
      case Operation::Unrecognized: {
        const std::uint32_t cycles = d->imm;
        --d;
        return finish(block.end, cycles);
      }

      case Operation::Div:
      case Operation::Divu: {
        // A zero divisor enters the exception from the dividing instruction.
        cpu.pc_ = start + d->offset;
        const bool is_signed = d->op == Operation::Div;
        const std::uint32_t cycles = is_signed ? 38 : 36;
        if (!cpu.divide(d->reg1, d->reg2, is_signed)) return finish(cpu.pc_, cycles);
        return finish(block.end, cycles);
      }
      case Operation::Cli:
        psw.id = false;
        return finish(block.end, 12);
      case Operation::Sei:
        psw.id = true;
        continue;
      case Operation::Reti:
        cpu.return_from_interrupt();
        return finish(cpu.pc_, 10);
      case Operation::Ldsr:
        cpu.load_system_register(decode_system_register(static_cast<std::uint8_t>(d->imm)), v2);
        return finish(block.end, 1);
      case Operation::Extended: {
        const auto sub_op = static_cast<SubOp>(d->imm);
        cpu.execute_extended(sub_op, d->reg1, d->reg2);
        continue;
      }

      // Never in a block.
      case Operation::Halt:
      case Operation::BitString:
        break;
    }
    __builtin_unreachable();
  }
}
#pragma GCC diagnostic pop

}  // namespace korvane
