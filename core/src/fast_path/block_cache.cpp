// The decoded-block runner: one function that runs a chain of blocks, each instruction's
// handler going straight on to the next one's.

#include "fast_path/block_cache.h"

#include <algorithm>
#include <cstdint>

namespace korvane {

BlockCache::Run BlockCache::run(V810& cpu, MachineBus& bus, std::uint64_t cycles,
                                std::uint64_t limit, std::uint16_t timer_code) {
  Interconnect& memory = bus.memory;
  Block* block = find(cpu.pc_, memory);
  if (block->count == 0) return {};

  std::uint32_t* const regs = cpu.regs_.data();
  Psw& psw = cpu.psw_;
  Run total;

  // The cycles of the chain so far (`total.quiet_cycles`) are counted against a budget:
  // quiet steps may take the chain up to `budget` cycles, short of the devices' next event
  // (or, while the CPU refuses the timer's request, of the next one but for that request)
  // and of the run's limit. The budget holds while the devices' next event and what the CPU
  // refuses stay as they were, and is reckoned again after a block whose last instruction
  // may have changed either; a smaller budget only ends the run sooner. The device clock
  // gets the chain's cycles up to `added` only at the end and before a device access.
  std::uint64_t budget;
  std::uint32_t added = 0;
  bool reckon = false;
  const DeviceClock& clock = memory.device_clock();
  const auto add_cycles = [&](std::uint32_t through) KORVANE_INLINE {
    memory.advance_devices_quietly(through - added);
    added = through;
  };
  const auto reckon_budget = [&]() KORVANE_INLINE {
    add_cycles(total.quiet_cycles);
    const std::uint64_t room =
        cpu.refuses_interrupt(timer_code) ? clock.event_room() : clock.quiet_room();
    const std::uint64_t run_cycles = cycles + total.quiet_cycles;
    budget = total.quiet_cycles + std::min(room, limit > run_cycles ? limit - run_cycles : 0);
  };
  // The first instruction of `block` that must not run when `room` cycles are left for the
  // quiet part of those that do: only a part of a block that does not fit runs, so that
  // single steps take over only near the event. Null when not even its first one fits.
  // The cycles before each instruction grow through the block: the search goes from the
  // start when less than half the block's cycles fit, from the end otherwise.
  const auto stop_in = [](const Block& block, std::uint64_t room) KORVANE_INLINE {
    std::uint32_t through;
    if (2 * room < block.quiet) {
      through = 0;
      while (through < block.count - 1 && block.code[through].cycles_before < room) ++through;
    } else {
      through = block.count - 1;
      while (through != 0 && block.code[through - 1].cycles_before >= room) --through;
    }
    return through == 0 ? nullptr : &block.code[through];
  };
  // While only a part of the block runs: its first instruction not to run.
  const Decoded* stop = nullptr;
  reckon_budget();
  // An empty block's quiet part reaches past every budget.
  if (block->quiet >= budget) {
    if (block->count == 0) return {};
    stop = stop_in(*block, budget);
    if (stop == nullptr) return {};
  }

  // The zero, sign, carry and overflow flags are kept in locals while the blocks run, and
  // written back to the PSW when the run ends and around everything that reads or writes
  // them there. Z and S are one value: Z while its low word is zero, S while it is negative
  // (a result sign-extended, so that a PSW with both flags set has a value too).
  std::uint64_t zs = 0;
  bool cy = false;
  bool ov = false;
  const auto load_flags = [&]() KORVANE_INLINE {
    zs = (psw.s ? 0xFFFFFFFF00000000u : 0u) | (psw.z ? 0u : 1u);
    cy = psw.cy;
    ov = psw.ov;
  };
  const auto store_flags = [&]() KORVANE_INLINE {
    psw.z = static_cast<std::uint32_t>(zs) == 0;
    psw.s = static_cast<std::int64_t>(zs) < 0;
    psw.cy = cy;
    psw.ov = ov;
  };
  load_flags();
  const auto z = [&]() KORVANE_INLINE { return static_cast<std::uint32_t>(zs) == 0; };
  const auto sign = [&]() KORVANE_INLINE { return static_cast<std::int64_t>(zs) < 0; };
  const auto result_flags = [&](std::uint32_t result) KORVANE_INLINE {
    zs = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(result)));
  };

  // The block under way: its instruction `d`, its start, the chain's cycles before it,
  // whether its fetches all hit in the instruction-cache model.
  const Decoded* d;
  std::uint32_t start;
  std::uint32_t before;
  bool all_hits;
  // How the block ends: the PC after its last instruction, that one's cycles, and whether
  // it may have raised attention bits (a backward jump).
  std::uint32_t next_pc;
  std::uint32_t last_cycles;
  bool attended;

  // An access the plain path does not serve. It may look at the devices, so they are
  // brought to the instruction's start first; one that brought them up to date (a device
  // register written) may have moved their next event, and the block ends after it. The
  // CPU is left as at the instruction's start, should the access end the run.
  const auto slow = [&](auto access) KORVANE_INLINE {
    cpu.pc_ = start + d->offset;
    store_flags();
    add_cycles(before + d->cycles_before);
    const std::uint64_t updates = clock.visible_updates();
    access();
    if (clock.visible_updates() == updates) return false;
    reckon = true;
    return true;
  };
  // Runs `call`, which reads or writes the PSW, with the flags in it.
  const auto with_psw = [&](auto call) KORVANE_INLINE {
    store_flags();
    call();
    load_flags();
  };
  // A jump to `target`, which is `backward` (to the instruction itself or before it).
  const auto note_jump = [&](std::uint32_t target, bool backward) KORVANE_INLINE {
    if (backward) {
      if (bus.note_backward_jump(target, block->recent_heads)) cpu.attention_ |= V810::kJumpNoted;
      attended = true;
    }
  };
  // r0 is never written here: the decoder leaves its writers to the single step.
  const auto set = [&](unsigned reg, std::uint32_t value) KORVANE_INLINE { regs[reg] = value; };
  const auto logical = [&](std::uint32_t result) KORVANE_INLINE {
    result_flags(result);
    ov = false;
    set(d->reg2, result);
  };
  const auto add = [&](std::uint32_t a, std::uint32_t b) KORVANE_INLINE {
    const std::uint32_t result = a + b;
    result_flags(result);
    cy = flags::add_carry(a, result);
    ov = flags::add_overflow(a, b);
    return result;
  };
  const auto subtract = [&](std::uint32_t a, std::uint32_t b) KORVANE_INLINE {
    const std::uint32_t result = a - b;
    result_flags(result);
    cy = flags::sub_carry(a, b);
    ov = flags::sub_overflow(a, b);
    return result;
  };
  const auto shift_left = [&](std::uint32_t value, std::uint32_t amount) KORVANE_INLINE {
    cy = flags::shift_left_carry(value, amount);
    logical(flags::shifted_left(value, amount));
  };
  const auto shift_right = [&](std::uint32_t value, std::uint32_t amount) KORVANE_INLINE {
    cy = flags::shift_right_carry(value, amount);
    logical(value >> amount);
  };
  const auto shift_right_arithmetic = [&](std::uint32_t value, std::uint32_t amount)
                                          KORVANE_INLINE {
                                            cy = flags::shift_right_carry(value, amount);
                                            logical(flags::shifted_right_arithmetic(value, amount));
                                          };
  // A load of a value like `size` at `address` into reg2, widened by `widen`; a store of
  // `value`. Both say whether the access ends the block.
  const auto load = [&](auto size, std::uint32_t address, auto widen) KORVANE_INLINE {
    using Value = decltype(size);
    Value value;
    bool ends = false;
    if (!memory.read_plain(address, value)) [[unlikely]] {
      ends = slow([&] {
        if constexpr (sizeof(Value) == 1) {
          value = bus.read_byte(address);
        } else if constexpr (sizeof(Value) == 2) {
          value = bus.read_halfword(address);
        } else {
          value = bus.read_word(address);
        }
      });
    }
    set(d->reg2, widen(value));
    return ends;
  };
  const auto store = [&](std::uint32_t address, auto value) KORVANE_INLINE {
    if (memory.write_plain(address, value)) [[likely]]
      return false;
    return slow([&] {
      if constexpr (sizeof(value) == 1) {
        bus.write_byte(address, value);
      } else if constexpr (sizeof(value) == 2) {
        bus.write_halfword(address, value);
      } else {
        bus.write_word(address, value);
      }
    });
  };
  const auto v1 = [&]() KORVANE_INLINE { return regs[d->reg1]; };
  const auto v2 = [&]() KORVANE_INLINE { return regs[d->reg2]; };

  // Every handler ends by going straight on to the next one, through a table of label
  // addresses (an extension of g++ and clang, marked as one for -Wpedantic). While the block
  // makes the instruction-cache lookups one by one, every entry of the table leads to them
  // first.
#define KORVANE_BLOCK_OP_LABEL(name) __extension__ &&op_##name,
  static const void* const handlers[] = {KORVANE_BLOCK_OPS(KORVANE_BLOCK_OP_LABEL)};
#undef KORVANE_BLOCK_OP_LABEL
#define KORVANE_BLOCK_OP_LOOKUP(name) __extension__ &&look_up,
  static const void* const looking_up[] = {KORVANE_BLOCK_OPS(KORVANE_BLOCK_OP_LOOKUP)};
#undef KORVANE_BLOCK_OP_LOOKUP
  // And while only a part of it runs, to the test for its end.
#define KORVANE_BLOCK_OP_STOP(name) __extension__ &&stop_here,
  static const void* const stopping[] = {KORVANE_BLOCK_OPS(KORVANE_BLOCK_OP_STOP)};
#undef KORVANE_BLOCK_OP_STOP
  const void* const* table;
  const void* const* table_after_stop = handlers;
#define KORVANE_DISPATCH() __extension__({ goto* table[static_cast<unsigned>(d->op)]; })
#define KORVANE_NEXT()  \
  do {                  \
    ++d;                \
    KORVANE_DISPATCH(); \
  } while (false)
  // The instruction `d` is the last of its block: the PC goes to `next`, and it takes
  // `cycles` of its own.
#define KORVANE_FINISH(next, cycles) \
  do {                               \
    next_pc = (next);                \
    last_cycles = (cycles);          \
    goto block_end;                  \
  } while (false)
  // A jump or taken branch to the target the decoder found.
#define KORVANE_JUMP_DECODED()           \
  do {                                   \
    note_jump(d->imm, d->backward != 0); \
    KORVANE_FINISH(d->imm, 3);           \
  } while (false)
  // A conditional branch: taken, it leaves the block; not taken, the block goes on.
#define KORVANE_BRANCH(taken)          \
  do {                                 \
    if (taken) KORVANE_JUMP_DECODED(); \
    KORVANE_NEXT();                    \
  } while (false)

start_block:
  d = block->code;
  start = block->start;
  before = total.quiet_cycles;
  attended = false;
  all_hits = false;
  table = handlers;
  if (cpu.cache_enable_) {
    if (block->hits_epoch == cpu.cache_epoch_.value || all_hit(cpu, *block)) {
      block->hits_epoch = cpu.cache_epoch_.value;
      all_hits = true;
    } else {
      table = looking_up;
    }
  }
  if (stop != nullptr) {
    table_after_stop = table;
    table = stopping;
  }
  KORVANE_DISPATCH();

stop_here:
  if (d == stop) {
    // The instruction before is the last; its cycles are the difference of the two.
    last_cycles = d->cycles_before - (d - 1)->cycles_before;
    next_pc = start + d->offset;
    --d;
    goto block_end;
  }
  __extension__({ goto* table_after_stop[static_cast<unsigned>(d->op)]; });

look_up:
  if (d->op != BlockOp::End) {
    const std::uint32_t pc = start + d->offset;
    cpu.cache_lookup(pc);
    if (d->next_offset - d->offset == 4) {
      if ((pc & 2) == 0) {
        ++cpu.cache_hits_;
      } else {
        cpu.cache_lookup(pc + 2);
      }
    }
  }
  __extension__({ goto* handlers[static_cast<unsigned>(d->op)]; });

op_Bv:
  KORVANE_BRANCH(ov);
op_Bc:
  KORVANE_BRANCH(cy);
op_Bz:
  KORVANE_BRANCH(z());
op_Bnh:
  KORVANE_BRANCH(cy || z());
op_Bn:
  KORVANE_BRANCH(sign());
op_Br:
  KORVANE_JUMP_DECODED();
op_Blt:
  KORVANE_BRANCH(sign() != ov);
op_Ble:
  KORVANE_BRANCH((sign() != ov) || z());
op_Bnv:
  KORVANE_BRANCH(!ov);
op_Bnc:
  KORVANE_BRANCH(!cy);
op_Bnz:
  KORVANE_BRANCH(!z());
op_Bh:
  KORVANE_BRANCH(!cy && !z());
op_Bp:
  KORVANE_BRANCH(!sign());
op_BNop:
  KORVANE_NEXT();
op_Bge:
  KORVANE_BRANCH(sign() == ov);
op_Bgt:
  KORVANE_BRANCH((sign() == ov) && !z());

op_MovReg:
  set(d->reg2, v1());
  KORVANE_NEXT();
op_AddReg:
  set(d->reg2, add(v2(), v1()));
  KORVANE_NEXT();
op_Sub:
  set(d->reg2, subtract(v2(), v1()));
  KORVANE_NEXT();
op_CmpReg:
  subtract(v2(), v1());
  KORVANE_NEXT();
op_ShlReg:
  shift_left(v2(), v1() & 0x1F);
  KORVANE_NEXT();
op_ShrReg:
  shift_right(v2(), v1() & 0x1F);
  KORVANE_NEXT();
op_SarReg:
  shift_right_arithmetic(v2(), v1() & 0x1F);
  KORVANE_NEXT();
op_Or:
  logical(v2() | v1());
  KORVANE_NEXT();
op_And:
  logical(v2() & v1());
  KORVANE_NEXT();
op_Xor:
  logical(v2() ^ v1());
  KORVANE_NEXT();
op_Not:
  logical(~v1());
  KORVANE_NEXT();
op_Jmp : {
  const std::uint32_t target = v1() & ~1u;
  note_jump(target, target <= start + d->offset);
  KORVANE_FINISH(target, 3);
}
op_Mul:
  with_psw([&] { cpu.multiply(d->reg1, d->reg2, true); });
  KORVANE_NEXT();
op_Mulu:
  with_psw([&] { cpu.multiply(d->reg1, d->reg2, false); });
  KORVANE_NEXT();

op_MovImm:
  set(d->reg2, d->imm);
  KORVANE_NEXT();
op_AddImm:
  set(d->reg2, add(v2(), d->imm));
  KORVANE_NEXT();
op_CmpImm:
  subtract(v2(), d->imm);
  KORVANE_NEXT();
op_ShlImm:
  shift_left(v2(), d->imm);
  KORVANE_NEXT();
op_ShrImm:
  shift_right(v2(), d->imm);
  KORVANE_NEXT();
op_SarImm:
  shift_right_arithmetic(v2(), d->imm);
  KORVANE_NEXT();
op_Setf : {
  Psw flags;
  flags.z = z();
  flags.s = sign();
  flags.cy = cy;
  flags.ov = ov;
  set(d->reg2, korvane::condition_holds(static_cast<Condition>(d->imm), flags) ? 1 : 0);
  KORVANE_NEXT();
}
op_Stsr:
  store_flags();
  set(d->reg2,
      cpu.store_system_register(decode_system_register(static_cast<std::uint8_t>(d->imm))));
  KORVANE_NEXT();

op_AddPlain:
  set(d->reg2, v1() + d->imm);
  KORVANE_NEXT();
op_Addi:
  set(d->reg2, add(v1(), d->imm));
  KORVANE_NEXT();
op_Ori:
  logical(v1() | d->imm);
  KORVANE_NEXT();
op_Andi:
  logical(v1() & d->imm);
  KORVANE_NEXT();
op_Xori:
  logical(v1() ^ d->imm);
  KORVANE_NEXT();

op_Jr:
  KORVANE_JUMP_DECODED();
op_Jal:
  set(31, start + d->next_offset);
  KORVANE_FINISH(d->imm, 3);
  // A jump the block goes on from: the next instruction lies at the target, so that the
  // block's start moves to where the instruction offsets reckon from there.
op_JalOn:
  set(31, start + d->next_offset);
op_JrOn:
  start = d->imm - (d + 1)->offset;
  KORVANE_NEXT();

  // Loads and stores: the work RAM and the ROM in place, anything else through the bus.
op_LdB:
  if (load(std::uint8_t{}, v1() + d->imm, [](std::uint8_t b) { return sign_extend(b, 8); }))
    KORVANE_FINISH(start + d->next_offset, 4);
  KORVANE_NEXT();
op_InB:
  if (load(std::uint8_t{}, v1() + d->imm, [](std::uint8_t b) { return std::uint32_t{b}; }))
    KORVANE_FINISH(start + d->next_offset, 4);
  KORVANE_NEXT();
op_LdH:
  if (load(std::uint16_t{}, (v1() + d->imm) & ~1u,
           [](std::uint16_t h) { return sign_extend(h, 16); }))
    KORVANE_FINISH(start + d->next_offset, 4);
  KORVANE_NEXT();
op_InH:
  if (load(std::uint16_t{}, (v1() + d->imm) & ~1u,
           [](std::uint16_t h) { return std::uint32_t{h}; }))
    KORVANE_FINISH(start + d->next_offset, 4);
  KORVANE_NEXT();
op_LdW:
  if (load(std::uint32_t{}, (v1() + d->imm) & ~3u, [](std::uint32_t w) { return w; }))
    KORVANE_FINISH(start + d->next_offset, 4);
  KORVANE_NEXT();
op_StB:
  if (store(v1() + d->imm, static_cast<std::uint8_t>(v2())))
    KORVANE_FINISH(start + d->next_offset, 4);
  KORVANE_NEXT();
op_StH:
  if (store((v1() + d->imm) & ~1u, static_cast<std::uint16_t>(v2())))
    KORVANE_FINISH(start + d->next_offset, 4);
  KORVANE_NEXT();
op_StW:
  if (store((v1() + d->imm) & ~3u, v2())) KORVANE_FINISH(start + d->next_offset, 4);
  KORVANE_NEXT();

  // A zero divisor enters the exception from the dividing instruction.
op_Div:
op_Divu : {
  cpu.pc_ = start + d->offset;
  const bool is_signed = d->op == BlockOp::Div;
  bool divided;
  with_psw([&] { divided = cpu.divide(d->reg1, d->reg2, is_signed); });
  reckon = !divided;
  KORVANE_FINISH(divided ? block->end : cpu.pc_, is_signed ? 38 : 36);
}
op_Cli:
  psw.id = false;
  reckon = true;
  KORVANE_FINISH(block->end, 12);
op_Sei:
  psw.id = true;
  KORVANE_NEXT();
op_Reti:
  with_psw([&] { cpu.return_from_interrupt(); });
  reckon = true;
  KORVANE_FINISH(cpu.pc_, 10);
op_Ldsr:
  with_psw([&] {
    cpu.load_system_register(decode_system_register(static_cast<std::uint8_t>(d->imm)), v2());
  });
  reckon = true;
  KORVANE_FINISH(block->end, 1);
op_Extended:
  with_psw([&] { cpu.execute_extended(static_cast<SubOp>(d->imm), d->reg1, d->reg2); });
  KORVANE_NEXT();

  // The end mark: the block ran into an instruction it leaves to the single step. The mark
  // holds the cycles of the instruction before it.
op_End:
  last_cycles = d->imm;
  next_pc = block->end;
  --d;

block_end:
  // The devices get the cycles before the last instruction.
  total.quiet_cycles = before + d->cycles_before;
  total.instructions += d->instructions_through;
  if (all_hits) cpu.cache_hits_ += d->halfwords_through;
  // The last instruction joins the quiet part when the next block can follow it.
  // After a part of a block the next event is near: the run loop takes over.
  if (cpu.attention_ == 0 && stop == nullptr) {
    const unsigned way = next_pc == block->end ? 1 : 0;
    Block* next = block->link[way];
    if (block->link_pc[way] != next_pc) {
      const std::uint32_t clears = clears_;
      next = find(next_pc, memory);
      // A pool emptied to decode the next block holds no block to link from.
      if (clears == clears_) {
        block->link_pc[way] = next_pc;
        block->link[way] = next;
      }
    }
    if (reckon) {
      reckon_budget();
      reckon = false;
    }
    const std::uint64_t used = std::uint64_t{total.quiet_cycles} + last_cycles;
    if (used + next->quiet < budget ||
        (next->count != 0 && used < budget && (stop = stop_in(*next, budget - used)))) {
      total.quiet_cycles += last_cycles;
      block = next;
      goto start_block;
    }
  }
  add_cycles(total.quiet_cycles);
  cpu.pc_ = next_pc;
  store_flags();
  total.last_cycles = last_cycles;
  total.attended = attended;
  return total;
#undef KORVANE_BRANCH
#undef KORVANE_JUMP_DECODED
#undef KORVANE_FINISH
#undef KORVANE_NEXT
#undef KORVANE_DISPATCH
}

}  // namespace korvane
