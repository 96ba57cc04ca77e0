// The decoded-block runner: one function that runs a chain of blocks, each instruction's
// handler going straight on to the next one's.

#include "fast_path/block_cache.h"

#include <algorithm>
#include <cstdint>

namespace korvane {

BlockCache::Run BlockCache::run(V810& cpu, MachineBus& bus, std::uint64_t cycles,
                                std::uint64_t limit, std::uint16_t timer_code) {
  // Every handler ends by going straight on to the next one, through the label address its
  // entry holds (an extension of g++ and clang, marked as one for -Wpedantic).
#define KORVANE_BLOCK_OP_LABEL(name) __extension__ &&op_##name,
  static const void* const handlers[] = {KORVANE_BLOCK_OPS(KORVANE_BLOCK_OP_LABEL)};
#undef KORVANE_BLOCK_OP_LABEL
  // The handlers of the end of a partial block and of the lookups made one by one.
  static const void* const stop_here_label = __extension__ && stop_here;
  static const void* const look_up_label = __extension__ && look_up;
  Interconnect& memory = bus.memory;
  Block* block = find(cpu.pc_, memory, handlers);
  if (block->count == 0) return {};

  std::uint32_t* const regs = cpu.regs_.data();
  Psw& psw = cpu.psw_;

  // The cycles (low word) and instructions (high word) of the chain's blocks so far, each
  // block adding its last instruction's `through` at its end.
  std::uint64_t counts = 0;
  const auto chain_cycles = [&]() KORVANE_INLINE { return static_cast<std::uint32_t>(counts); };
  // The instruction-cache model's epoch (V810::cache_epoch_) while it is enabled, 0 (no
  // epoch's value) while it is not: a block found to hit throughout in this epoch, and
  // while the model is disabled a block never found so, runs without lookups. The
  // halfwords such blocks fetched since their hits were last counted, which are hits while
  // the model is enabled.
  std::uint64_t epoch = cpu.cache_enable_ ? cpu.cache_epoch_.value : 0;
  std::uint64_t hit_halfwords = 0;
  const auto count_hits = [&](std::uint64_t halfwords) KORVANE_INLINE {
    if (epoch != 0) cpu.cache_hits_ += halfwords;
  };

  // The chain's cycles are counted against a budget: quiet steps may take the chain up to
  // `budget` cycles, short of the devices' next event (or, while the CPU refuses the
  // timer's request, of the next one but for that request) and of the run's limit. The
  // budget holds while the devices' next event and what the CPU refuses stay as they were;
  // a block whose last instruction may have changed either sets it to 0 and `reckon`, so
  // that the one test of the budget at its end finds it reckoned again. A smaller budget
  // only ends the run sooner. The device clock gets the chain's cycles up to `added` only
  // at the end and before a device access.
  std::uint64_t budget;
  std::uint32_t added = 0;
  bool reckon = false;
  // Whether only a part of the block under way runs, after which the run loop takes over.
  bool partial = false;
  const DeviceClock& clock = memory.device_clock();
  const auto add_cycles = [&](std::uint32_t through) KORVANE_INLINE {
    memory.advance_devices_quietly(through - added);
    added = through;
  };
  const auto reckon_budget = [&]() KORVANE_INLINE {
    add_cycles(chain_cycles());
    const std::uint64_t room =
        cpu.refuses_interrupt(timer_code) ? clock.event_room() : clock.quiet_room();
    const std::uint64_t run_cycles = cycles + chain_cycles();
    budget = chain_cycles() + std::min(room, limit > run_cycles ? limit - run_cycles : 0);
  };
  const auto must_reckon = [&]() KORVANE_INLINE {
    reckon = true;
    budget = 0;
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
      while (through < block.count - 1 && block.code[through].cycles_before() < room) ++through;
    } else {
      through = block.count - 1;
      while (through != 0 && block.code[through - 1].cycles_before() >= room) --through;
    }
    return through == 0 ? nullptr : &block.code[through];
  };
  // While only a part of the block runs: its first instruction not to run.
  const Decoded* stop = nullptr;
  reckon_budget();
  if (block->quiet >= budget) {
    stop = stop_in(*block, budget);
    if (stop == nullptr) return {};
  }
  // While the instruction-cache model is enabled and a block's runs hold a valid line of the
  // right tag in every subblock, all its fetches are hits. Otherwise its handlers lead every
  // instruction to the lookups first, as the single step makes them, and its own halfwords
  // count no hits; it keeps them (Block::hits_epoch kLookingUp) until it is found to hit
  // throughout or the model is disabled. (The handlers come as arguments: clang cannot take
  // a label's address in the lambda's own code.)
  const auto check_cache = [&](Block& block, const void* look_up, Handlers decoded) KORVANE_INLINE {
    if (epoch != 0 && !all_hit(cpu, block)) {
      if (block.hits_epoch == kLookingUp) return;
      for (std::uint32_t i = 0; i < block.entries; ++i) {
        if (i < block.count) block.code[i].handler = look_up;
        block.code[i].halfwords_through = 0;
      }
      block.hits_epoch = kLookingUp;
      return;
    }
    if (block.hits_epoch == kLookingUp) {
      for (std::uint32_t i = 0; i < block.entries; ++i) {
        block.code[i].handler = decoded[static_cast<unsigned>(block.code[i].op)];
        block.code[i].halfwords_through = block.code[i].next_offset / 2;
      }
    }
    block.hits_epoch = epoch;
  };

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

  // The block under way: its instruction `d` (in the pool of entries or in partial_) and
  // its start.
  Decoded* d;
  std::uint32_t start;
  // How the block ends: the PC after its last instruction and that one's cycles.
  std::uint32_t next_pc;
  std::uint32_t last_cycles;
  Block* const blocks = blocks_.get();
  // The block that follows, and the chain's cycles with the last instruction's.
  Block* next;
  std::uint64_t used;

  // Counts the hits of the fetches through the instruction `d` at once, the block's end
  // adding its halfwords again: before anything that may end the run in an error, and
  // before an "ldsr", which may switch the model.
  const auto count_hits_through_d = [&]() KORVANE_INLINE {
    count_hits(hit_halfwords + d->halfwords_through);
    hit_halfwords = 0 - std::uint64_t{d->halfwords_through};
  };

  // An access the plain path does not serve. It may look at the devices, so they are
  // brought to the instruction's start first; one that brought them up to date (a device
  // register written) may have moved their next event, and the block ends after it. The
  // CPU is left as at the instruction's start, should the access end the run.
  const auto slow = [&](auto access) KORVANE_INLINE {
    cpu.pc_ = start + d->offset;
    store_flags();
    add_cycles(chain_cycles() + d->cycles_before());
    const std::uint64_t updates = clock.visible_updates();
    // An access nothing answers ends the run in an error, with the hits counted.
    count_hits_through_d();
    access();
    if (clock.visible_updates() == updates) return false;
    must_reckon();
    return true;
  };
  // Runs `call`, which reads or writes the PSW, with the flags in it.
  const auto with_psw = [&](auto call) KORVANE_INLINE {
    store_flags();
    call();
    load_flags();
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

#define KORVANE_DISPATCH() __extension__({ goto * d->handler; })
#define KORVANE_NEXT()  \
  do {                  \
    ++d;                \
    KORVANE_DISPATCH(); \
  } while (false)
  // The instruction `d` is the last of its block: the PC goes to `next`, and it takes
  // `cycles` of its own. The next block is the one `d` links to when `next` is the one place
  // it may end its block at, the block's own link after a jump through a register, "reti"
  // or an exception.
#define KORVANE_END_AT(label, next, cycles) \
  do {                                      \
    next_pc = (next);                       \
    last_cycles = (cycles);                 \
    goto label;                             \
  } while (false)
#define KORVANE_FINISH(next, cycles) KORVANE_END_AT(block_end, next, cycles)
#define KORVANE_FINISH_ANYWHERE(next, cycles) KORVANE_END_AT(block_end_anywhere, next, cycles)
  // The instruction `d` is the last of the run: its jump to `target` was noted as a loop
  // head's, which the run loop looks at.
#define KORVANE_LEAVE_NOTED(target)     \
  do {                                  \
    cpu.attention_ |= V810::kJumpNoted; \
    KORVANE_END_AT(leave, target, 3);   \
  } while (false)
  // A jump or taken branch to the target the decoder found.
#define KORVANE_JUMP_DECODED()                                                                \
  do {                                                                                        \
    if (d->backward != 0 && bus.note_backward_jump(d->imm, block->recent_heads)) [[unlikely]] \
      KORVANE_LEAVE_NOTED(d->imm);                                                            \
    KORVANE_FINISH(d->imm, 3);                                                                \
  } while (false)
  // A conditional branch: taken, it leaves the block; not taken, the block goes on.
#define KORVANE_BRANCH(taken)          \
  do {                                 \
    if (taken) KORVANE_JUMP_DECODED(); \
    KORVANE_NEXT();                    \
  } while (false)

  if (stop != nullptr) goto start_partial_block;

start_block:
  d = block->code;
  start = block->start;
  if (block->hits_epoch != epoch) [[unlikely]]
    check_cache(*block, look_up_label, handlers);
  KORVANE_DISPATCH();

  // Only the instructions before `stop` run: a copy of the block leads there to the end of
  // the run, and no block follows it.
start_partial_block:
  if (block->hits_epoch != epoch) check_cache(*block, look_up_label, handlers);
  std::copy(static_cast<const Decoded*>(block->code), stop + 1, partial_);
  partial_[stop - block->code].handler = stop_here_label;
  d = partial_;
  start = block->start;
  budget = 0;
  partial = true;
  KORVANE_DISPATCH();

stop_here:
  // The instruction before is the last; its cycles are the difference of the two.
  last_cycles = d->cycles_before() - (d - 1)->cycles_before();
  next_pc = start + d->offset;
  --d;
  goto leave;

look_up : {
  const std::uint32_t pc = start + d->offset;
  cpu.cache_lookup(pc);
  if (d->next_offset - d->offset == 4) {
    if ((pc & 2) == 0) {
      ++cpu.cache_hits_;
    } else {
      cpu.cache_lookup(pc + 2);
    }
  }
  epoch = cpu.cache_epoch_.value;
  __extension__({ goto* handlers[static_cast<unsigned>(d->op)]; });
}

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
  if (target <= start + d->offset && bus.note_backward_jump(target, block->recent_heads))
      [[unlikely]]
    KORVANE_LEAVE_NOTED(target);
  KORVANE_FINISH_ANYWHERE(target, 3);
}
  // The low word of the product is written last, so that it wins when reg2 is r30; the
  // carry stays.
op_Mul:
op_Mulu : {
  const Product product = multiplied(v2(), v1(), d->op == BlockOp::Mul);
  result_flags(product.low);
  ov = product.overflow;
  set(30, product.high);
  set(d->reg2, product.low);
  KORVANE_NEXT();
}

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
  if (!divided) must_reckon();
  if (divided) KORVANE_FINISH(block->end, is_signed ? 38 : 36);
  KORVANE_FINISH_ANYWHERE(cpu.pc_, is_signed ? 38 : 36);
}
op_Cli:
  psw.id = false;
  must_reckon();
  KORVANE_FINISH(block->end, 12);
op_Sei:
  psw.id = true;
  KORVANE_NEXT();
op_Reti:
  with_psw([&] { cpu.return_from_interrupt(); });
  must_reckon();
  KORVANE_FINISH_ANYWHERE(cpu.pc_, 10);
op_Ldsr:
  // The fetches through this instruction were made under the cache model as it was.
  count_hits_through_d();
  with_psw([&] {
    cpu.load_system_register(decode_system_register(static_cast<std::uint8_t>(d->imm)), v2());
  });
  epoch = cpu.cache_enable_ ? cpu.cache_epoch_.value : 0;
  must_reckon();
  KORVANE_FINISH(block->end, 1);
op_Extended:
  with_psw([&] { cpu.execute_extended(static_cast<SubOp>(d->imm), d->reg1, d->reg2); });
  KORVANE_NEXT();

  // The end mark: the block ran into an instruction it leaves to the single step. The mark
  // holds the cycles of the instruction before it and that one's counts.
op_End:
  last_cycles = d->imm;
  next_pc = block->end;

block_end:
  counts += d->through + last_cycles;
  hit_halfwords += d->halfwords_through;
  {
    next = reinterpret_cast<Block*>(reinterpret_cast<char*>(blocks) + d->next_block);
    // The last instruction joins the quiet part (its cycles counted already) when the next
    // block can follow it (never an unlinked one).
  chain_on:
    if (std::uint64_t{chain_cycles()} + next->quiet < budget) [[likely]] {
      block = next;
      goto start_block;
    }
    // After a part of a block the next event is near: the run loop takes over.
    if (partial) goto last_step;
    if (next == &blocks[kUnlinkedBlock]) {
      const std::uint32_t clears = clears_;
      next = find(next_pc, memory, handlers);
      // A pool emptied to decode the next block holds no block to link from.
      if (clears == clears_) {
        d->next_block = static_cast<std::uint32_t>(reinterpret_cast<char*>(next) -
                                                   reinterpret_cast<char*>(blocks));
      }
      goto chain_on;
    }
    if (reckon) {
      reckon = false;
      counts -= last_cycles;
      reckon_budget();
      counts += last_cycles;
      goto chain_on;
    }
    used = chain_cycles();
    if (next->count != 0 && used < budget && (stop = stop_in(*next, budget - used))) {
      block = next;
      goto start_partial_block;
    }
    // The last instruction is the step the run loop goes on with.
  last_step:
    counts -= last_cycles;
    goto run_end;

  block_end_anywhere:
    counts += d->through + last_cycles;
    hit_halfwords += d->halfwords_through;
    next = block->link;
    if (block->link_pc != next_pc) {
      const std::uint32_t clears = clears_;
      next = find(next_pc, memory, handlers);
      if (clears == clears_) {
        block->link_pc = next_pc;
        block->link = next;
      }
    }
    goto chain_on;
  }

  // The run ends after the instruction `d`.
leave:
  counts += d->through;
  hit_halfwords += d->halfwords_through;
run_end : {
  // The devices get the cycles before the last instruction.
  add_cycles(chain_cycles());
  count_hits(hit_halfwords);
  cpu.pc_ = next_pc;
  store_flags();
  Run total;
  total.quiet_cycles = chain_cycles();
  total.instructions = static_cast<std::uint32_t>(counts >> 32);
  total.last_cycles = last_cycles;
  total.attended = cpu.attention_ != 0;
  return total;
}
#undef KORVANE_BRANCH
#undef KORVANE_JUMP_DECODED
#undef KORVANE_LEAVE_NOTED
#undef KORVANE_FINISH
#undef KORVANE_FINISH_ANYWHERE
#undef KORVANE_END_AT
#undef KORVANE_NEXT
#undef KORVANE_DISPATCH
}

}  // namespace korvane
