#pragma once

// The V810 interpreter, generic over the bus so that tests can run instructions against a
// bus that records every access. The machine's own bus is instantiated in v810.cpp.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "korvane/instruction.h"
#include "korvane/invariant.h"
#include "korvane/v810.h"

// Forces a small helper lambda inline.
#define KORVANE_INLINE __attribute__((always_inline))

namespace korvane {

// Whether a branch or SETF condition holds for the flags of `f`.
inline bool condition_holds(Condition condition, const Psw& f) {
  switch (condition) {
    case Condition::V:
      return f.ov;
    case Condition::C:
      return f.cy;
    case Condition::Z:
      return f.z;
    case Condition::NH:
      return f.cy || f.z;
    case Condition::N:
      return f.s;
    case Condition::R:
      return true;
    case Condition::LT:
      return f.s != f.ov;
    case Condition::LE:
      return (f.s != f.ov) || f.z;
    case Condition::NV:
      return !f.ov;
    case Condition::NC:
      return !f.cy;
    case Condition::NZ:
      return !f.z;
    case Condition::H:
      return !f.cy && !f.z;
    case Condition::P:
      return !f.s;
    case Condition::Nop:
      return false;
    case Condition::GE:
      return f.s == f.ov;
    case Condition::GT:
      return (f.s == f.ov) && !f.z;
  }
  return false;
}

inline bool V810::condition_holds(Condition condition) const {
  return korvane::condition_holds(condition, psw_);
}

// The carry and overflow of the arithmetic and shift instructions, from their operands and
// result; the interpreter and the decoded-block runner both take them from here.
namespace flags {
inline bool add_carry(std::uint32_t a, std::uint32_t result) {
  return result < a;
}
// The signed overflows through the compilers' checked arithmetic (g++ and clang both have
// it), which the processor's own overflow flag answers.
inline bool add_overflow(std::uint32_t a, std::uint32_t b) {
  std::int32_t result;
  return __builtin_add_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
                                &result);
}
inline bool sub_carry(std::uint32_t a, std::uint32_t b) {
  return a < b;
}
inline bool sub_overflow(std::uint32_t a, std::uint32_t b) {
  std::int32_t result;
  return __builtin_sub_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
                                &result);
}
inline std::uint32_t shifted_left(std::uint32_t value, std::uint32_t amount) {
  return amount == 0 ? value : value << amount;
}
inline bool shift_left_carry(std::uint32_t value, std::uint32_t amount) {
  return amount != 0 && ((value >> (32 - amount)) & 1) != 0;
}
inline std::uint32_t shifted_right_arithmetic(std::uint32_t value, std::uint32_t amount) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount);
}
// Of both right shifts.
inline bool shift_right_carry(std::uint32_t value, std::uint32_t amount) {
  return amount != 0 && ((value >> (amount - 1)) & 1) != 0;
}
}  // namespace flags

// The 64-bit product of a multiplication ("mul" signed, "mulu" not), whose low word goes to
// reg2 and high word to r30, and whether it overflows the low word.
struct Product {
  std::uint32_t low;
  std::uint32_t high;
  bool overflow;
};
inline Product multiplied(std::uint32_t a, std::uint32_t b, bool is_signed) {
  const std::uint64_t product =
      is_signed
          ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a)) *
                                       static_cast<std::int32_t>(b))
          : static_cast<std::uint64_t>(a) * b;
  const auto low = static_cast<std::uint32_t>(product);
  const auto high = static_cast<std::uint32_t>(product >> 32);
  return {low, high, high != (is_signed && (low >> 31) != 0 ? 0xFFFFFFFFu : 0u)};
}

inline std::uint32_t V810::add_with_flags(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t result = a + b;
  psw_.z = result == 0;
  psw_.s = (result >> 31) != 0;
  psw_.cy = flags::add_carry(a, result);
  psw_.ov = flags::add_overflow(a, b);
  return result;
}

inline std::uint32_t V810::sub_with_flags(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t result = a - b;
  psw_.z = result == 0;
  psw_.s = (result >> 31) != 0;
  psw_.cy = flags::sub_carry(a, b);
  psw_.ov = flags::sub_overflow(a, b);
  return result;
}

inline void V810::set_logical_flags(std::uint32_t result) {
  psw_.z = result == 0;
  psw_.s = (result >> 31) != 0;
  psw_.ov = false;
}

inline std::uint32_t V810::shift_left(std::uint32_t value, std::uint32_t amount) {
  const std::uint32_t result = flags::shifted_left(value, amount);
  psw_.cy = flags::shift_left_carry(value, amount);
  set_logical_flags(result);
  return result;
}

inline std::uint32_t V810::shift_right(std::uint32_t value, std::uint32_t amount) {
  const std::uint32_t result = value >> amount;
  psw_.cy = flags::shift_right_carry(value, amount);
  set_logical_flags(result);
  return result;
}

inline std::uint32_t V810::shift_right_arithmetic(std::uint32_t value, std::uint32_t amount) {
  const std::uint32_t result = flags::shifted_right_arithmetic(value, amount);
  psw_.cy = flags::shift_right_carry(value, amount);
  set_logical_flags(result);
  return result;
}

[[gnu::always_inline]] inline void V810::cache_lookup(std::uint32_t address) {
  // The common case, a hit, is one comparison against the copy of the entries' tags kept
  // per valid subblock.
  if (valid_subblock_tags_[(address >> 2) & (2 * kCacheEntries - 1)] == address >> 10) {
    // The copy agrees with the entry it stands for.
    KORVANE_ASSERT(cache_[(address >> 3) & 0x7F].tag == address >> 10 &&
                   ((address & 4) != 0 ? cache_[(address >> 3) & 0x7F].sb2_valid
                                       : cache_[(address >> 3) & 0x7F].sb1_valid));
    ++cache_hits_;
    return;
  }
  cache_miss(address);
}

template <typename Bus>
bool V810::execute_bit_string(Bus& bus, BitStringOp op) {
  bit_string_ = {regs_[30] & ~3u,  regs_[29] & ~3u,  regs_[28],
                 regs_[27] & 0x1F, regs_[26] & 0x1F, op};
  return continue_bit_string(bus);
}

template <typename Bus>
bool V810::continue_bit_string(Bus& bus) {
  std::uint32_t source = bit_string_.source;
  std::uint32_t destination = bit_string_.destination;
  std::uint32_t source_bit = bit_string_.source_bit;
  std::uint32_t destination_bit = bit_string_.destination_bit;
  const std::uint32_t remaining = bit_string_.remaining;
  const BitStringOp op = bit_string_.op;
  // Nothing is under way while the slice runs: a fatal error in it leaves the instruction
  // not begun, its registers untouched, as when the whole string ran in one step.
  bit_string_.remaining = 0;

  for (std::uint32_t count = std::min(remaining, bit_string_slice_); count != 0; --count) {
    // Both words are read again for every bit, so an overlapping source sees the bits
    // that earlier iterations have already written.
    const std::uint32_t source_word = bus.read_word(source);
    const std::uint32_t destination_word = bus.read_word(destination);
    const bool a = ((source_word >> source_bit) & 1) != 0;
    const bool b = ((destination_word >> destination_bit) & 1) != 0;
    bool r = false;
    switch (op) {
      case BitStringOp::Orbsu:
        r = a || b;
        break;
      case BitStringOp::Andbsu:
        r = a && b;
        break;
      case BitStringOp::Xorbsu:
        r = a != b;
        break;
      case BitStringOp::Movbsu:
        r = a;
        break;
      case BitStringOp::Ornbsu:
        r = !a || b;
        break;
      case BitStringOp::Andnbsu:
        r = !a && b;
        break;
      case BitStringOp::Xornbsu:
        r = !a != b;
        break;
      case BitStringOp::Notbsu:
        r = !a;
        break;
    }
    const std::uint32_t mask = 1u << destination_bit;
    bus.write_word(destination, r ? destination_word | mask : destination_word & ~mask);

    if (++source_bit > 31) {
      source_bit = 0;
      source += 4;
    }
    if (++destination_bit > 31) {
      destination_bit = 0;
      destination += 4;
    }
  }

  const std::uint32_t left = remaining - std::min(remaining, bit_string_slice_);
  if (left != 0) {
    bit_string_ = {source, destination, left, source_bit, destination_bit, op};
    return false;
  }
  regs_[30] = source;
  regs_[29] = destination;
  regs_[27] = source_bit;
  regs_[26] = destination_bit;
  regs_[28] = 0;
  return true;
}

template <typename Bus>
std::uint32_t V810::resume_bit_string(Bus& bus) {
  if (!continue_bit_string(bus)) {
    attention_ |= kUnfinished;
    return 0;
  }
  pc_ += 2;
  return 1;
}

template <typename Bus>
[[gnu::always_inline]] inline std::uint32_t V810::execute(Bus& bus) {
  if (halted_) {
    attention_ |= kHaltedStep;
    return 1;
  }
  if (instruction_unfinished()) [[unlikely]] {
    return resume_bit_string(bus);
  }
  bool attention;
  return execute_instruction(bus, attention);
}

template <typename Bus>
[[gnu::always_inline]] inline std::uint32_t V810::execute_instruction(Bus& bus, bool& attention) {
  const std::uint32_t pc = pc_;
  // Code runs from the ROM nearly always, and there both halfwords come in one load.
  if constexpr (requires(std::uint32_t halfwords) { bus.fetch_from_rom(pc, halfwords); }) {
    std::uint32_t halfwords;
    if (bus.fetch_from_rom(pc, halfwords)) [[likely]] {
      return execute_fetched<true>(bus, pc, halfwords, attention);
    }
  }
  return execute_fetched<false>(bus, pc, bus.read_halfword(pc), attention);
}

// The instruction is dispatched on its operation, from the decoder's table, in one switch,
// each case knowing its own format and taking its fields (with the decoder's field
// functions) where it needs them, so that decoding costs a table load and a jump. The switch
// names every Operation; the compiler says so when one is missing.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch-enum"
template <bool kPrefetched, typename Bus>
[[gnu::always_inline]] inline std::uint32_t V810::execute_fetched(Bus& bus, std::uint32_t pc,
                                                                  std::uint32_t halfwords,
                                                                  bool& attention) {
  attention = false;
  // A data access of `size` bytes at `address`; a store passes the value it writes. A hit
  // records the access with the value the address held before it, read without effects.
  const auto watch = [&](std::uint32_t address, unsigned size, WatchKind kind,
                         std::uint32_t written = 0) KORVANE_INLINE {
    if (!watchpoints_.empty() && watchpoints_.hits(address, kind)) [[unlikely]] {
      attention_ |= kWatchpointHit;
      attention = true;
      const std::uint32_t old_value = size == 1   ? bus.peek_byte(address)
                                      : size == 2 ? bus.peek_halfword(address)
                                                  : bus.peek_word(address);
      const std::uint32_t cut = size == 4 ? written : written & ((1u << (8 * size)) - 1);
      watch_access_ = {address, static_cast<std::uint8_t>(size), kind == WatchKind::Write,
                       old_value, kind == WatchKind::Write ? cut : old_value};
    }
  };

  const auto h1 = static_cast<std::uint16_t>(halfwords);
  if (cache_enable_) {
    cache_lookup(pc);
  }

  // The operand fields are taken where a case uses them, not up front: done for every
  // instruction they would cost registers the hot cases need.
  const auto reg1 = [h1]() KORVANE_INLINE { return reg1_field(h1); };
  const auto reg2 = [h1]() KORVANE_INLINE { return reg2_field(h1); };
  const auto imm5 = [h1]() KORVANE_INLINE { return imm5_field(h1); };
  const auto value1 = [&]() KORVANE_INLINE { return regs_[reg1_field(h1)]; };
  const auto value2 = [&]() KORVANE_INLINE { return regs_[reg2_field(h1)]; };
  // The helpers are forced inline: each is used in many cases, and a call would cost more
  // than the work it does.
  const auto imm5_signed = [h1]() KORVANE_INLINE { return sign_extend(imm5_field(h1), 5); };
  // The second halfword of a format IV-VII instruction.
  const auto fetch_h2 = [&]() KORVANE_INLINE {
    std::uint16_t h2;
    if constexpr (kPrefetched) {
      h2 = static_cast<std::uint16_t>(halfwords >> 16);
    } else {
      h2 = bus.read_halfword(pc + 2);
    }
    if (cache_enable_) {
      // In the subblock of the first halfword, which its lookup has just made valid, the
      // second halfword is a hit.
      if ((pc & 2) == 0) {
        ++cache_hits_;
      } else {
        cache_lookup(pc + 2);
      }
    }
    return h2;
  };
  // Ends the step of a bit-string instruction whose bits are not all done: the rest follows
  // in the next steps, which only execute() resumes; the step takes no cycles, and the PC
  // stays on the instruction until its last slice.
  const auto unfinished = [&]() KORVANE_INLINE {
    attention_ |= kUnfinished;
    attention = true;
    return 0u;
  };
  // Ends a one-halfword instruction that does not set PC itself.
  const auto next = [&](std::uint32_t cycles) KORVANE_INLINE {
    pc_ = pc + 2;
    return cycles;
  };
  // Ends a two-halfword instruction that does not set PC itself.
  const auto next_long = [&](std::uint32_t cycles) KORVANE_INLINE {
    pc_ = pc + 4;
    return cycles;
  };
  // Ends a jump or taken branch to `target`; a backward one, or one to itself (a `br $`
  // wait), may mark a loop head.
  const auto jump = [&](std::uint32_t target) KORVANE_INLINE {
    pc_ = target;
    if (target <= pc) {
      if constexpr (requires { bus.note_backward_jump(target); }) {
        if (bus.note_backward_jump(target)) attention_ |= kJumpNoted;
      }
      attention = true;
    }
    return 3u;
  };
  const auto logical = [&](std::uint32_t result) KORVANE_INLINE {
    set_logical_flags(result);
    write_reg(reg2(), result);
  };

  // A conditional branch, its condition tested by its own case.
  const auto branch = [&](bool taken) KORVANE_INLINE {
    if (taken) return jump(branch_target(pc, h1));
    return next(1);
  };

  // "ld.b"/"in.b" and "ld.h"/"in.h", which differ only in extending the value.
  const auto load_byte = [&](bool sign) KORVANE_INLINE {
    const std::uint32_t address = value1() + sign_extend(fetch_h2(), 16);
    watch(address, 1, WatchKind::Read);
    const std::uint8_t byte = bus.read_byte(address);
    write_reg(reg2(), sign ? sign_extend(byte, 8) : byte);
    return next_long(4);
  };
  const auto load_halfword = [&](bool sign) KORVANE_INLINE {
    const std::uint32_t address = (value1() + sign_extend(fetch_h2(), 16)) & ~1u;
    watch(address, 2, WatchKind::Read);
    const std::uint16_t halfword = bus.read_halfword(address);
    write_reg(reg2(), sign ? sign_extend(halfword, 16) : halfword);
    return next_long(4);
  };

  // operation_bits(h1), from the halfword as a 32-bit value: one zero extension less.
  switch (detail::operation_slots[(halfwords & 0xFFFF) >> 9]) {
    case Operation::Bv:
      return branch(psw_.ov);
    case Operation::Bc:
      return branch(psw_.cy);
    case Operation::Bz:
      return branch(psw_.z);
    case Operation::Bnh:
      return branch(psw_.cy || psw_.z);
    case Operation::Bn:
      return branch(psw_.s);
    case Operation::Br:
      return branch(true);
    case Operation::Blt:
      return branch(psw_.s != psw_.ov);
    case Operation::Ble:
      return branch((psw_.s != psw_.ov) || psw_.z);
    case Operation::Bnv:
      return branch(!psw_.ov);
    case Operation::Bnc:
      return branch(!psw_.cy);
    case Operation::Bnz:
      return branch(!psw_.z);
    case Operation::Bh:
      return branch(!psw_.cy && !psw_.z);
    case Operation::Bp:
      return branch(!psw_.s);
    case Operation::BNop:
      return branch(false);
    case Operation::Bge:
      return branch(psw_.s == psw_.ov);
    case Operation::Bgt:
      return branch((psw_.s == psw_.ov) && !psw_.z);

    // Register-to-register.
    case Operation::MovReg:
      write_reg(reg2(), value1());
      return next(1);
    case Operation::AddReg:
      write_reg(reg2(), add_with_flags(value2(), value1()));
      return next(1);
    case Operation::Sub:
      write_reg(reg2(), sub_with_flags(value2(), value1()));
      return next(1);
    case Operation::CmpReg:
      sub_with_flags(value2(), value1());
      return next(1);
    case Operation::ShlReg:
      write_reg(reg2(), shift_left(value2(), value1() & 0x1F));
      return next(1);
    case Operation::ShrReg:
      write_reg(reg2(), shift_right(value2(), value1() & 0x1F));
      return next(1);
    case Operation::SarReg:
      write_reg(reg2(), shift_right_arithmetic(value2(), value1() & 0x1F));
      return next(1);
    case Operation::Or:
      logical(value2() | value1());
      return next(1);
    case Operation::And:
      logical(value2() & value1());
      return next(1);
    case Operation::Xor:
      logical(value2() ^ value1());
      return next(1);
    case Operation::Not:
      logical(~value1());
      return next(1);
    case Operation::Jmp: {
      return jump(value1() & ~1u);
    }
    case Operation::Mul:
      multiply(reg1(), reg2(), true);
      return next(13);
    case Operation::Mulu:
      multiply(reg1(), reg2(), false);
      return next(13);
    case Operation::Div:
      // A zero divisor enters the exception, which sets PC.
      if (!divide(reg1(), reg2(), true)) return 38;
      return next(38);
    case Operation::Divu:
      if (!divide(reg1(), reg2(), false)) return 36;
      return next(36);

    // Five-bit immediates.
    case Operation::MovImm:
      write_reg(reg2(), imm5_signed());
      return next(1);
    case Operation::AddImm:
      write_reg(reg2(), add_with_flags(value2(), imm5_signed()));
      return next(1);
    case Operation::CmpImm:
      sub_with_flags(value2(), imm5_signed());
      return next(1);
    case Operation::ShlImm:
      write_reg(reg2(), shift_left(value2(), imm5()));
      return next(1);
    case Operation::ShrImm:
      write_reg(reg2(), shift_right(value2(), imm5()));
      return next(1);
    case Operation::SarImm:
      write_reg(reg2(), shift_right_arithmetic(value2(), imm5()));
      return next(1);
    case Operation::Setf:
      write_reg(reg2(), condition_holds(static_cast<Condition>(imm5() & 0xF)) ? 1 : 0);
      return next(1);
    case Operation::Cli:
      psw_.id = false;
      return next(12);
    case Operation::Sei:
      psw_.id = true;
      return next(12);
    case Operation::Reti:
      return_from_interrupt();
      return 10;
    case Operation::Halt:
      halted_ = true;  // PC stays on the HALT
      attention_ |= kHalt;
      attention = true;
      return 1;
    case Operation::Ldsr:
      load_system_register(decode_system_register(imm5()), value2());
      return next(1);
    case Operation::Stsr:
      write_reg(reg2(), store_system_register(decode_system_register(imm5())));
      return next(1);
    case Operation::BitString:
      if constexpr (std::is_trivially_copyable_v<Bus> && sizeof(Bus) <= 2 * sizeof(void*)) {
        // A bus that is a pair of references goes as a copy, so that the step's own does not
        // escape into the call: it would be loaded again after every call of the step.
        Bus copy = bus;
        if (!execute_bit_string(copy, decode_bit_string_op(imm5()))) return unfinished();
      } else {
        if (!execute_bit_string(bus, decode_bit_string_op(imm5()))) return unfinished();
      }
      return next(1);

    // Sixteen-bit immediates.
    case Operation::Movea:
      write_reg(reg2(), value1() + sign_extend(fetch_h2(), 16));
      return next_long(1);
    case Operation::Addi:
      write_reg(reg2(), add_with_flags(value1(), sign_extend(fetch_h2(), 16)));
      return next_long(1);
    case Operation::Ori:
      logical(value1() | fetch_h2());
      return next_long(1);
    case Operation::Andi:
      logical(value1() & fetch_h2());
      return next_long(1);
    case Operation::Xori:
      logical(value1() ^ fetch_h2());
      return next_long(1);
    case Operation::Movhi:
      write_reg(reg2(), value1() + (static_cast<std::uint32_t>(fetch_h2()) << 16));
      return next_long(1);

    // Jumps.
    case Operation::Jr:
      return jump(jump_target(pc, h1, fetch_h2()));
    case Operation::Jal: {
      const std::uint32_t target = jump_target(pc, h1, fetch_h2());
      write_reg(31, pc + 4);
      pc_ = target;
      return 3;
    }

    // Loads, stores, input and output; the watchpoint is tested on the rounded address.
    case Operation::LdB:
      return load_byte(true);
    case Operation::InB:
      return load_byte(false);
    case Operation::LdH:
      return load_halfword(true);
    case Operation::InH:
      return load_halfword(false);
    case Operation::LdW:
    case Operation::InW: {
      const std::uint32_t address = (value1() + sign_extend(fetch_h2(), 16)) & ~3u;
      watch(address, 4, WatchKind::Read);
      const std::uint32_t word = bus.read_word(address);
      write_reg(reg2(), word);
      return next_long(4);
    }
    case Operation::StB:
    case Operation::OutB: {
      const std::uint32_t address = value1() + sign_extend(fetch_h2(), 16);
      watch(address, 1, WatchKind::Write, value2());
      bus.write_byte(address, static_cast<std::uint8_t>(value2()));
      return next_long(4);
    }
    case Operation::StH:
    case Operation::OutH: {
      const std::uint32_t address = (value1() + sign_extend(fetch_h2(), 16)) & ~1u;
      watch(address, 2, WatchKind::Write, value2());
      bus.write_halfword(address, static_cast<std::uint16_t>(value2()));
      return next_long(4);
    }
    case Operation::StW:
    case Operation::OutW: {
      const std::uint32_t address = (value1() + sign_extend(fetch_h2(), 16)) & ~3u;
      watch(address, 4, WatchKind::Write, value2());
      bus.write_word(address, value2());
      return next_long(4);
    }

    case Operation::Extended: {
      const std::uint16_t h2 = fetch_h2();
      return next_long(execute_extended(decode_sub_op(h2), reg1(), reg2()));
    }

    case Operation::Unrecognized:
      detail::throw_unrecognized_opcode(h1);
  }
  __builtin_unreachable();
}
#pragma GCC diagnostic pop

}  // namespace korvane
