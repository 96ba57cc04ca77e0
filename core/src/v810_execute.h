#pragma once

// The V810 interpreter, generic over the bus so that tests can run instructions against a
// bus that records every access. The machine's own bus is instantiated in v810.cpp.

#include <cstdint>

#include "korvane/instruction.h"
#include "korvane/v810.h"

namespace korvane {

inline bool V810::condition_holds(Condition condition) const {
  const Psw& f = psw_;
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

inline std::uint32_t V810::add_with_flags(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t result = a + b;
  psw_.z = result == 0;
  psw_.s = (result >> 31) != 0;
  psw_.cy = result < a;
  psw_.ov = (((a ^ result) & (b ^ result)) >> 31) != 0;
  return result;
}

inline std::uint32_t V810::sub_with_flags(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t result = a - b;
  psw_.z = result == 0;
  psw_.s = (result >> 31) != 0;
  psw_.cy = a < b;
  psw_.ov = (((a ^ b) & (a ^ result)) >> 31) != 0;
  return result;
}

inline void V810::set_logical_flags(std::uint32_t result) {
  psw_.z = result == 0;
  psw_.s = (result >> 31) != 0;
  psw_.ov = false;
}

inline std::uint32_t V810::shift_left(std::uint32_t value, std::uint32_t amount) {
  const std::uint32_t result = amount == 0 ? value : value << amount;
  psw_.cy = amount != 0 && ((value >> (32 - amount)) & 1) != 0;
  set_logical_flags(result);
  return result;
}

inline std::uint32_t V810::shift_right(std::uint32_t value, std::uint32_t amount) {
  const std::uint32_t result = value >> amount;
  psw_.cy = amount != 0 && ((value >> (amount - 1)) & 1) != 0;
  set_logical_flags(result);
  return result;
}

inline std::uint32_t V810::shift_right_arithmetic(std::uint32_t value, std::uint32_t amount) {
  const auto result = static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount);
  psw_.cy = amount != 0 && ((value >> (amount - 1)) & 1) != 0;
  set_logical_flags(result);
  return result;
}

inline void V810::cache_lookup(std::uint32_t address) {
  CacheEntry& entry = cache_[(address >> 3) & 0x7F];
  const std::uint32_t tag = address >> 10;
  const bool second = (address & 4) != 0;
  if (entry.tag == tag) {
    bool& valid = second ? entry.sb2_valid : entry.sb1_valid;
    if (valid) {
      ++cache_hits_;
    } else {
      valid = true;
      ++cache_misses_;
    }
    return;
  }
  entry.tag = tag;
  entry.sb1_valid = !second;
  entry.sb2_valid = second;
  entry.base_addr = address & ~7u;
  ++cache_misses_;
}

template <typename Bus>
void V810::execute_bit_string(Bus& bus, BitStringOp op) {
  std::uint32_t source = regs_[30] & ~3u;
  std::uint32_t destination = regs_[29] & ~3u;
  std::uint32_t count = regs_[28];
  std::uint32_t source_bit = regs_[27] & 0x1F;
  std::uint32_t destination_bit = regs_[26] & 0x1F;

  while (count != 0) {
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
    --count;
  }

  regs_[30] = source;
  regs_[29] = destination;
  regs_[27] = source_bit;
  regs_[26] = destination_bit;
  regs_[28] = 0;
}

template <typename Bus>
StepResult V810::step_on(Bus& bus) {
  if (halted_) {
    return {1, false};
  }

  const std::uint32_t pc = pc_;
  const std::uint16_t h1 = bus.read_halfword(pc);
  if (cache_enable_) {
    cache_lookup(pc);
  }

  if (is_conditional_branch(h1)) {
    if (condition_holds(branch_condition(h1))) {
      pc_ = pc + (sign_extend(disp9_field(h1), 9) & ~1u);
      return {3, false};
    }
    pc_ = pc + 2;
    return {1, false};
  }

  const Opcode opcode = decode_opcode(h1);
  const unsigned reg1 = reg1_field(h1);
  const unsigned reg2 = reg2_field(h1);
  const std::uint8_t imm5 = imm5_field(h1);
  const std::uint32_t value1 = regs_[reg1];
  const std::uint32_t value2 = regs_[reg2];

  std::uint16_t h2 = 0;
  std::uint32_t next_pc = pc + 2;
  if (is_long_format(format_of(opcode))) {
    h2 = bus.read_halfword(pc + 2);
    if (cache_enable_) {
      cache_lookup(pc + 2);
    }
    next_pc = pc + 4;
  }
  const std::uint32_t disp16 = sign_extend(h2, 16);

  std::uint32_t cycles = 1;
  bool hit = false;

  switch (opcode) {
    // Register-to-register.
    case Opcode::MovReg:
      write_reg(reg2, value1);
      break;
    case Opcode::AddReg:
      write_reg(reg2, add_with_flags(value2, value1));
      break;
    case Opcode::Sub:
      write_reg(reg2, sub_with_flags(value2, value1));
      break;
    case Opcode::CmpReg:
      sub_with_flags(value2, value1);
      break;
    case Opcode::ShlReg:
      write_reg(reg2, shift_left(value2, value1 & 0x1F));
      break;
    case Opcode::ShrReg:
      write_reg(reg2, shift_right(value2, value1 & 0x1F));
      break;
    case Opcode::SarReg:
      write_reg(reg2, shift_right_arithmetic(value2, value1 & 0x1F));
      break;
    case Opcode::Or: {
      const std::uint32_t result = value2 | value1;
      set_logical_flags(result);
      write_reg(reg2, result);
      break;
    }
    case Opcode::And: {
      const std::uint32_t result = value2 & value1;
      set_logical_flags(result);
      write_reg(reg2, result);
      break;
    }
    case Opcode::Xor: {
      const std::uint32_t result = value2 ^ value1;
      set_logical_flags(result);
      write_reg(reg2, result);
      break;
    }
    case Opcode::Not: {
      const std::uint32_t result = ~value1;
      set_logical_flags(result);
      write_reg(reg2, result);
      break;
    }
    case Opcode::Jmp:
      next_pc = value1 & ~1u;
      cycles = 3;
      break;
    case Opcode::Mul:
    case Opcode::Mulu:
      multiply(reg1, reg2, opcode == Opcode::Mul);
      cycles = 13;
      break;
    case Opcode::Div:
    case Opcode::Divu:
      cycles = opcode == Opcode::Div ? 38 : 36;
      if (!divide(reg1, reg2, opcode == Opcode::Div)) {
        return {cycles, false};  // the exception entry has set PC
      }
      break;

    // Five-bit immediates.
    case Opcode::MovImm:
      write_reg(reg2, sign_extend(imm5, 5));
      break;
    case Opcode::AddImm:
      write_reg(reg2, add_with_flags(value2, sign_extend(imm5, 5)));
      break;
    case Opcode::CmpImm:
      sub_with_flags(value2, sign_extend(imm5, 5));
      break;
    case Opcode::ShlImm:
      write_reg(reg2, shift_left(value2, imm5));
      break;
    case Opcode::ShrImm:
      write_reg(reg2, shift_right(value2, imm5));
      break;
    case Opcode::SarImm:
      write_reg(reg2, shift_right_arithmetic(value2, imm5));
      break;
    case Opcode::Setf:
      write_reg(reg2, condition_holds(static_cast<Condition>(imm5 & 0xF)) ? 1 : 0);
      break;
    case Opcode::Cli:
      psw_.id = false;
      cycles = 12;
      break;
    case Opcode::Sei:
      psw_.id = true;
      cycles = 12;
      break;
    case Opcode::Reti:
      return_from_interrupt();
      next_pc = pc_;
      cycles = 10;
      break;
    case Opcode::Halt:
      halted_ = true;
      next_pc = pc;
      break;
    case Opcode::Ldsr:
      load_system_register(decode_system_register(imm5), value2);
      break;
    case Opcode::Stsr:
      write_reg(reg2, store_system_register(decode_system_register(imm5)));
      break;
    case Opcode::BitString:
      execute_bit_string(bus, decode_bit_string_op(imm5));
      break;

    // Sixteen-bit immediates.
    case Opcode::Movea:
      write_reg(reg2, value1 + disp16);
      break;
    case Opcode::Addi:
      write_reg(reg2, add_with_flags(value1, disp16));
      break;
    case Opcode::Ori: {
      const std::uint32_t result = value1 | h2;
      set_logical_flags(result);
      write_reg(reg2, result);
      break;
    }
    case Opcode::Andi: {
      const std::uint32_t result = value1 & h2;
      set_logical_flags(result);
      write_reg(reg2, result);
      break;
    }
    case Opcode::Xori: {
      const std::uint32_t result = value1 ^ h2;
      set_logical_flags(result);
      write_reg(reg2, result);
      break;
    }
    case Opcode::Movhi:
      write_reg(reg2, value1 + (static_cast<std::uint32_t>(h2) << 16));
      break;

    // Jumps.
    case Opcode::Jr:
    case Opcode::Jal: {
      const std::uint32_t displacement = sign_extend(disp26_field(h1, h2), 26) & ~1u;
      if (opcode == Opcode::Jal) {
        write_reg(31, pc + 4);
      }
      next_pc = pc + displacement;
      cycles = 3;
      break;
    }

    // Loads, stores, input and output; the watchpoint is tested on the rounded address.
    case Opcode::LdB:
    case Opcode::InB: {
      const std::uint32_t address = value1 + disp16;
      hit = check_watchpoints(address);
      const std::uint8_t byte = bus.read_byte(address);
      write_reg(reg2, opcode == Opcode::LdB ? sign_extend(byte, 8) : byte);
      cycles = 4;
      break;
    }
    case Opcode::LdH:
    case Opcode::InH: {
      const std::uint32_t address = (value1 + disp16) & ~1u;
      hit = check_watchpoints(address);
      const std::uint16_t halfword = bus.read_halfword(address);
      write_reg(reg2, opcode == Opcode::LdH ? sign_extend(halfword, 16) : halfword);
      cycles = 4;
      break;
    }
    case Opcode::LdW:
    case Opcode::InW: {
      const std::uint32_t address = (value1 + disp16) & ~3u;
      hit = check_watchpoints(address);
      write_reg(reg2, bus.read_word(address));
      cycles = 4;
      break;
    }
    case Opcode::StB:
    case Opcode::OutB: {
      const std::uint32_t address = value1 + disp16;
      hit = check_watchpoints(address);
      bus.write_byte(address, static_cast<std::uint8_t>(value2));
      cycles = 4;
      break;
    }
    case Opcode::StH:
    case Opcode::OutH: {
      const std::uint32_t address = (value1 + disp16) & ~1u;
      hit = check_watchpoints(address);
      bus.write_halfword(address, static_cast<std::uint16_t>(value2));
      cycles = 4;
      break;
    }
    case Opcode::StW:
    case Opcode::OutW: {
      const std::uint32_t address = (value1 + disp16) & ~3u;
      hit = check_watchpoints(address);
      bus.write_word(address, value2);
      cycles = 4;
      break;
    }

    case Opcode::Extended:
      cycles = execute_extended(decode_sub_op(h2), reg1, reg2);
      break;
  }

  pc_ = next_pc;
  return {cycles, hit};
}

}  // namespace korvane
