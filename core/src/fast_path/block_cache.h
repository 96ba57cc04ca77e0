#pragma once

// The decoded-block cache: straight runs of ROM code decoded once into compact entries and
// run by threaded handlers, with the instruction-cache model and the device clock settled per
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

// The operations of decoded instructions, one per way the block runner executes them, in
// the order of its table of handlers (X macros, so that the two cannot disagree): first
// those named as the Operation they execute, then the runner's own.
// clang-format off
#define KORVANE_BLOCK_OPS_OF_OPERATIONS(X)                                                     \
  X(Bv) X(Bc) X(Bz) X(Bnh) X(Bn) X(Br) X(Blt) X(Ble) X(Bnv) X(Bnc) X(Bnz) X(Bh) X(Bp) X(BNop)  \
  X(Bge) X(Bgt) X(MovReg) X(AddReg) X(Sub) X(CmpReg) X(ShlReg) X(ShrReg) X(SarReg) X(Or)       \
  X(And) X(Xor) X(Not) X(Jmp) X(Mul) X(Mulu) X(MovImm) X(AddImm) X(CmpImm) X(ShlImm) X(ShrImm) \
  X(SarImm) X(Setf) X(Stsr) X(Addi) X(Ori) X(Andi) X(Xori) X(Jr) X(Jal) X(LdB) X(InB) X(LdH)   \
  X(InH) X(LdW) X(StB) X(StH) X(StW) X(Div) X(Divu) X(Cli) X(Sei) X(Reti) X(Ldsr) X(Extended)
// AddPlain: "movea" and "movhi" (its immediate shifted already); JrOn, JalOn: "jr" or "br"
// and "jal" forward, after which the block goes on at the target; End: the end mark.
#define KORVANE_BLOCK_OPS(X) \
  KORVANE_BLOCK_OPS_OF_OPERATIONS(X) X(AddPlain) X(JrOn) X(JalOn) X(End)
// clang-format on

enum class BlockOp : std::uint8_t {
#define KORVANE_BLOCK_OP_MEMBER(name) name,
  KORVANE_BLOCK_OPS(KORVANE_BLOCK_OP_MEMBER)
#undef KORVANE_BLOCK_OP_MEMBER
};

class BlockCache {
 public:
  // Start addresses looked up at once (a power of two): a table of slots by address, in
  // pairs that a start address may take either of, each naming its block in a pool that is
  // filled in order and emptied as a whole when full, so that only the blocks in use take
  // memory.
  static constexpr std::uint32_t kSlotBits = 16;
  static constexpr std::uint32_t kSlots = 1u << kSlotBits;
  static constexpr std::uint32_t kPoolBlocks = 8192;
  // Entries for the blocks' instructions, as many as blocks of eleven instructions would take
  // (they take about eight on the cartridges at hand).
  static constexpr std::uint32_t kPoolEntries = kPoolBlocks * 12;
  // Instructions at most in one block.
  static constexpr std::uint32_t kMaxInstructions = 32;
  // Straight runs of code at most in one block: it goes on after that many forward jumps
  // less one.
  static constexpr std::uint32_t kMaxRuns = 4;

  // One instruction, decoded: the runner's handler for it, its operation and operands, where
  // it lies in the block, and what the block has cost by the time it starts.
  struct Decoded {
    // The address of the runner's handler for `op` (its table is the runner's own).
    const void* handler;
    // The cycles of the instructions before it in the block in the low word, the
    // instructions from the block's start through it in the high word: the block's share
    // of the chain's two counts, added to both in one go.
    std::uint64_t through;
    // The immediate or displacement, widened as the instruction uses it; the absolute target
    // of a branch or jump.
    std::uint32_t imm;
    BlockOp op;
    std::uint8_t reg1;
    std::uint8_t reg2;
    // Bytes of the block's instructions before this one and through it (the instructions
    // after a jump the block goes on from lie elsewhere: there the bytes count on from
    // the target, as if the block started before it).
    std::uint8_t offset;
    std::uint8_t next_offset;
    // Halfwords fetched from the block's start through this instruction.
    std::uint8_t halfwords_through;
    // A branch or "jr" to the instruction itself or before it.
    std::uint8_t backward;
    // The block that followed last where this instruction ended its block at the one place
    // it may end it otherwise than through a register or an exception (a branch taken, a
    // jump's decoded target, the instruction after it or the block's end), found again
    // without a look in the slots: its byte offset in the pool of blocks, the unlinked
    // block's until it is found.
    std::uint32_t next_block;

    std::uint32_t cycles_before() const { return static_cast<std::uint32_t>(through); }
  };

  struct Block {
    std::uint32_t start;
    // The address after the last instruction.
    std::uint32_t end;
    // The straight runs of code the block's instructions lie in, from the start and from
    // the target of every jump it goes on from: their first and after-last addresses.
    std::uint32_t run_start[kMaxRuns];
    std::uint32_t run_end[kMaxRuns];
    std::uint32_t runs;
    // Instructions decoded; 0 when the first one is left to the single step.
    std::uint32_t count;
    // Entries in the pool: the instructions and the end mark, if any.
    std::uint32_t entries;
    // The cycles of the instructions before the last one; past any run's budget when the
    // block is empty.
    std::uint32_t quiet;
    // The instruction-cache model's state (V810::cache_epoch_) in which every fetch of the
    // block was found to hit; 0 (no epoch's value) when never, kLookingUp while the block's
    // handlers make the lookups one by one.
    std::uint64_t hits_epoch;
    // The block that followed this one last after a jump through a register, "reti" or an
    // exception, and the PC it starts at. A block stays in the pool until it is emptied as
    // a whole, which forgets every link (the instructions' too).
    std::uint32_t link_pc;
    Block* link;
    // The entries of the loop heads that its last backward jumps arrived at.
    LoopHeads::Recent recent_heads;
    // The instructions, then an end mark (BlockOp::End) unless the last one ends the block
    // itself, in the pool of entries.
    Decoded* code;
  };

  // What a run of one block did. The devices have had the quiet part of every instruction
  // but the last; the last one's cycles are left for the caller to advance by.
  struct Run {
    std::uint32_t quiet_cycles = 0;
    std::uint32_t last_cycles = 0;
    std::uint32_t instructions = 0;  // 0: nothing ran, the caller takes a single step
    // The last instruction raised attention bits (a backward jump noted as a loop head's).
    bool attended = false;
  };

  BlockCache()
      : slots_(std::make_unique<Slot[]>(kSlots)),
        blocks_(std::make_unique_for_overwrite<Block[]>(kPoolBlocks + 2)),
        entries_(std::make_unique_for_overwrite<Decoded[]>(kPoolEntries)) {
    for (const std::uint32_t never : {kEmptyBlock, kUnlinkedBlock}) {
      blocks_[never].count = 0;
      blocks_[never].quiet = kNoRoom;
    }
    clear();
  }

  // Forgets every block (a state load, a new cartridge).
  void clear() {
    // An empty slot leads to the block of no instructions, so that a PC that happens to equal
    // its start mark (an odd PC from a state file) still takes the single step.
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) slots_[slot] = {kNoBlock, kEmptyBlock};
    used_ = 0;
    used_entries_ = 0;
    ++clears_;
  }

  // Runs the block at the CPU's PC while the devices stay quiet through all its instructions
  // but the last and the run's `cycles` stay below `limit`, then the blocks that follow it
  // as long as the last instruction of the one before would have taken the quiet path as a
  // step of its own too (no attention bit raised, the devices quiet, the run's limit not
  // reached); a run with no instructions leaves the step to the caller. The CPU is neither
  // halted nor inside a bit-string instruction, and no watchpoint is set.
  //
  // While the timer requests its interrupt in every step, a CPU that refuses it (`code`)
  // runs the steps up to the next device event as quiet ones: the requests change nothing,
  // and only the last instruction of a block changes what the CPU refuses.
  Run run(V810& cpu, MachineBus& bus, std::uint64_t cycles, std::uint64_t limit,
          std::uint16_t timer_code);

 private:
  static constexpr std::uint32_t kNoBlock = 1;  // odd: no block starts there
  // More cycles than any device clock has room for.
  static constexpr std::uint32_t kNoRoom = 0xFFFFFFFF;
  static constexpr std::uint32_t kEmptyBlock = kPoolBlocks;  // past the pool, never decoded
  // Where an instruction's link leads until it is found (Decoded::next_block): a block of
  // no instructions too, which no budget has room for.
  static constexpr std::uint32_t kUnlinkedBlock = kPoolBlocks + 1;
  static constexpr std::uint32_t kUnlinked = kUnlinkedBlock * sizeof(Block);
  // Block::hits_epoch of a block whose handlers make every lookup (no epoch's value either).
  static constexpr std::uint64_t kLookingUp = 1;
  struct Slot {
    std::uint32_t start;
    std::uint32_t block;  // index in blocks_
  };

  // The runner's handlers, by BlockOp.
  using Handlers = const void* const*;

  // The block at `pc`, decoded now if it is not known yet; the empty block for an odd PC,
  // which the single step reports.
  [[gnu::always_inline]] inline Block* find(std::uint32_t pc, const Interconnect& memory,
                                            Handlers handlers) {
    Slot* slot = &slots_[slot_of(pc)];
    if (slot->start != pc) [[unlikely]] {
      slot = find_or_decode(pc, slot, memory, handlers);
      if (slot == nullptr) return &blocks_[kEmptyBlock];
    }
    return &blocks_[slot->block];
  }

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
  Slot* find_or_decode(std::uint32_t pc, Slot* first, const Interconnect& memory,
                       Handlers handlers) {
    Slot* const second = first + 1;
    if (second->start == pc) {
      std::swap(*first, *second);
      return first;
    }
    if ((pc & 1) != 0) return nullptr;
    if (used_ == kPoolBlocks || used_entries_ > kPoolEntries - (kMaxInstructions + 1)) clear();
    *second = *first;
    *first = {pc, used_++};
    Block& block = blocks_[first->block];
    block.code = entries_.get() + used_entries_;
    decode(block, pc, memory, handlers);
    used_entries_ += block.count + 1;
    block.link = &blocks_[kEmptyBlock];
    block.recent_heads = LoopHeads::none_recent();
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
  // Instructions whose result goes to their reg2 field's register, in the block's own
  // code (divisions and the extended instructions write through the CPU).
  static constexpr bool writes_reg2(Operation op) {
    switch (op) {
      case Operation::MovReg:
      case Operation::AddReg:
      case Operation::Sub:
      case Operation::ShlReg:
      case Operation::ShrReg:
      case Operation::SarReg:
      case Operation::Or:
      case Operation::And:
      case Operation::Xor:
      case Operation::Not:
      case Operation::MovImm:
      case Operation::AddImm:
      case Operation::ShlImm:
      case Operation::ShrImm:
      case Operation::SarImm:
      case Operation::Setf:
      case Operation::Stsr:
      case Operation::Mul:
      case Operation::Mulu:
      case Operation::Movea:
      case Operation::Addi:
      case Operation::Ori:
      case Operation::Andi:
      case Operation::Xori:
      case Operation::Movhi:
      case Operation::LdB:
      case Operation::InB:
      case Operation::LdH:
      case Operation::InH:
      case Operation::LdW:
      case Operation::InW:
        return true;
      default:
        return false;
    }
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch-enum"
  // The way the runner executes an operation that may stand in a block.
  static constexpr BlockOp block_op(Operation op) {
    switch (op) {
#define KORVANE_BLOCK_OP_CASE(name) \
  case Operation::name:             \
    return BlockOp::name;
      KORVANE_BLOCK_OPS_OF_OPERATIONS(KORVANE_BLOCK_OP_CASE)
#undef KORVANE_BLOCK_OP_CASE
      case Operation::Movea:
      case Operation::Movhi:
        return BlockOp::AddPlain;
      case Operation::InW:
        return BlockOp::LdW;
      case Operation::OutB:
        return BlockOp::StB;
      case Operation::OutH:
        return BlockOp::StH;
      case Operation::OutW:
        return BlockOp::StW;
      // Never in a block.
      case Operation::Halt:
      case Operation::BitString:
      case Operation::Unrecognized:
        break;
    }
    return BlockOp::End;
  }
#pragma GCC diagnostic pop

  // Jumps, "br" and "reti" end their block, and so do "ldsr", which may change the
  // instruction-cache model or the PSW, "cli", after which an interrupt may be accepted,
  // and a division, which may enter its exception. A conditional branch does not: the block
  // goes on with the instruction after it, and a branch taken leaves the block there.
  static constexpr bool ends_block(Operation op) {
    return op == Operation::Jmp || op == Operation::Jr || op == Operation::Jal ||
           op == Operation::Reti || op == Operation::Ldsr || op == Operation::Cli ||
           op == Operation::Div || op == Operation::Divu || op == Operation::Br;
  }
  // Instructions of two halfwords.
  static constexpr bool is_long(Operation op) {
    return op >= Operation::Movea && op <= Operation::OutW;
  }
  // The cycles of an instruction that may stand before the last one of a block.
  static constexpr std::uint32_t cycles_of(Operation op) {
    if (op == Operation::Mul || op == Operation::Mulu) return 13;
    if (op == Operation::Jr || op == Operation::Jal || op == Operation::Br) return 3;
    if (op == Operation::Cli || op == Operation::Sei) return 12;
    if (op >= Operation::LdB && op <= Operation::OutW) return 4;
    return 1;
  }

  static void decode(Block& block, std::uint32_t start, const Interconnect& memory,
                     Handlers handlers) {
    block.start = start;
    block.count = 0;
    block.hits_epoch = 0;
    block.link_pc = kNoBlock;
    std::uint32_t pc = start;
    block.runs = 1;
    block.run_start[0] = start;
    // Bytes of the instructions decoded so far.
    std::uint32_t position = 0;
    std::uint32_t halfwords = 0;
    std::uint32_t cycles = 0;
    std::uint32_t last_cycles = 0;
    // Whether the last instruction ends the block itself.
    bool ended = false;
    while (block.count < kMaxInstructions) {
      std::uint32_t fetched;
      if (!memory.fetch_from_rom(pc, fetched)) break;
      const auto h1 = static_cast<std::uint16_t>(fetched);
      const auto h2 = static_cast<std::uint16_t>(fetched >> 16);
      const Operation op = operation_bits(h1);
      if (!fits_in_block(op)) break;
      // The block writes registers without keeping r0 at zero, so an instruction that writes
      // r0 (a rare "nop") is left to the single step.
      if (writes_reg2(op) && reg2_field(h1) == 0) break;
      // An unrecognized sub-operation is left to the single step, which reports it.
      if (op == Operation::Extended && !detail::sub_op_slots[h2 >> 10].recognized) break;
      const bool two = is_long(op);
      // Code running up to the top of the address space wraps round to 0; the block's end
      // would then lie below its start, so the single step takes that instruction.
      if (pc + (two ? 4u : 2u) < pc) break;
      Decoded& d = block.code[block.count++];
      d.op = block_op(op);
      d.reg1 = static_cast<std::uint8_t>(reg1_field(h1));
      d.reg2 = static_cast<std::uint8_t>(reg2_field(h1));
      d.offset = static_cast<std::uint8_t>(position);
      position += two ? 4 : 2;
      d.next_offset = static_cast<std::uint8_t>(position);
      halfwords += two ? 2 : 1;
      d.halfwords_through = static_cast<std::uint8_t>(halfwords);
      d.through = cycles | std::uint64_t{block.count} << 32;
      d.imm = immediate_of(op, pc, h1, h2);
      d.backward =
          (op == Operation::Jr || (op >= Operation::Bv && op <= Operation::Bgt)) && d.imm <= pc;
      last_cycles = op == Operation::Extended ? sub_op_cycles(detail::sub_op_slots[h2 >> 10].member)
                                              : cycles_of(op);
      cycles += last_cycles;
      pc += two ? 4 : 2;
      // A jump forward with room for more: the block goes on at its target.
      if ((op == Operation::Jr || op == Operation::Jal || op == Operation::Br) && d.imm > pc &&
          (d.imm & 1) == 0 && block.runs < kMaxRuns && block.count < kMaxInstructions) {
        d.op = op == Operation::Jal ? BlockOp::JalOn : BlockOp::JrOn;
        block.run_end[block.runs - 1] = pc;
        block.run_start[block.runs++] = d.imm;
        pc = d.imm;
        continue;
      }
      if (ends_block(op)) {
        ended = true;
        break;
      }
    }
    block.end = pc;
    block.run_end[block.runs - 1] = pc;
    block.quiet = block.count == 0 ? kNoRoom : block.code[block.count - 1].cycles_before();
    block.entries = block.count;
    if (block.count != 0 && !ended) {
      // The end mark holds the cycles of the instruction before it, and that one's counts
      // through it, so that the block's end takes them from the mark.
      Decoded& end = block.code[block.entries++];
      end = {};
      end.op = BlockOp::End;
      end.offset = end.next_offset = static_cast<std::uint8_t>(position);
      end.imm = last_cycles;
      end.through = block.code[block.count - 1].through;
      end.halfwords_through = static_cast<std::uint8_t>(halfwords);
    }
    for (std::uint32_t i = 0; i < block.entries; ++i) {
      block.code[i].handler = handlers[static_cast<unsigned>(block.code[i].op)];
      block.code[i].next_block = kUnlinked;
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
    for (std::uint32_t run = 0; run < block.runs; ++run) {
      for (std::uint32_t address = block.run_start[run] & ~3u; address < block.run_end[run];
           address += 4) {
        if (cpu.valid_subblock_tags_[(address >> 2) & (2 * V810::kCacheEntries - 1)] !=
            address >> 10) {
          return false;
        }
      }
    }
    return true;
  }

  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<Block[]> blocks_;
  // The blocks' entries, one after the other.
  std::unique_ptr<Decoded[]> entries_;
  // A copy of the block under way when only a part of it runs, whose first instruction not
  // to run leads to the runner's end.
  Decoded partial_[kMaxInstructions + 1];
  std::uint32_t used_ = 0;
  std::uint32_t used_entries_ = 0;
  // Times the pool was emptied.
  std::uint32_t clears_ = 0;
};

}  // namespace korvane
