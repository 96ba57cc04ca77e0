/*
 * Lets a test state an instruction as encoded halfwords, run it and compare the resulting bus
 * traffic with a list of expected accesses. An encoder returns a Code, V810Fixture::run pokes it
 * into sparse memory at PC and steps the CPU, and RecordingBus logs what goes through its read and
 * write methods. The free functions from read_byte to write_word build entries of the same Access
 * type, so log and expectation compare directly. CPU and memory state carry over from one run to
 * the next, while the log is cleared before each step.
 */
#pragma once

// A bus that records every access the CPU makes, hand encoders for V810 instructions and a
// fixture that runs one instruction at a time on them.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "korvane/v810.h"
#include "v810_execute.h"

namespace korvane::v810_test {

struct Access {
  enum class Kind { ReadByte, ReadHalfword, ReadWord, WriteByte, WriteHalfword, WriteWord };
  Kind kind;
  std::uint32_t address;
  std::uint32_t value;

  // Compares kind, address and value, so a halfword read never equals two byte reads of the same
  // data.
  bool operator==(const Access&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. kNames is
// indexed by the enumerator's value, so its order must follow Kind. The final std::dec matters
// because std::hex would otherwise stay set on the caller's stream.
inline void PrintTo(const Access& access, std::ostream* os) {
  static const char* const kNames[] = {"read_byte",  "read_halfword",  "read_word",
                                       "write_byte", "write_halfword", "write_word"};
  *os << kNames[static_cast<int>(access.kind)] << "(0x" << std::hex << access.address << ") = 0x"
      << access.value << std::dec;
}

inline Access read_byte(std::uint32_t address, std::uint32_t value) {
  return {Access::Kind::ReadByte, address, value};
}
inline Access read_halfword(std::uint32_t address, std::uint32_t value) {
  return {Access::Kind::ReadHalfword, address, value};
}
inline Access read_word(std::uint32_t address, std::uint32_t value) {
  return {Access::Kind::ReadWord, address, value};
}
inline Access write_byte(std::uint32_t address, std::uint32_t value) {
  return {Access::Kind::WriteByte, address, value};
}
inline Access write_halfword(std::uint32_t address, std::uint32_t value) {
  return {Access::Kind::WriteHalfword, address, value};
}
inline Access write_word(std::uint32_t address, std::uint32_t value) {
  return {Access::Kind::WriteWord, address, value};
}

// Sparse little-endian memory over the whole 32-bit space; unwritten bytes read as 0.
class RecordingBus {
 public:
  // The log gets the unsigned value as it crosses the bus: a byte 0x80 is recorded as 0x80, not as
  // a sign-extended 0xFFFFFF80.
  std::uint8_t read_byte(std::uint32_t address) {
    const std::uint8_t value = peek_byte(address);
    log.push_back({Access::Kind::ReadByte, address, value});
    return value;
  }
  std::uint16_t read_halfword(std::uint32_t address) {
    const std::uint16_t value = peek_halfword(address);
    log.push_back({Access::Kind::ReadHalfword, address, value});
    return value;
  }
  std::uint32_t read_word(std::uint32_t address) {
    const std::uint32_t value = peek_word(address);
    log.push_back({Access::Kind::ReadWord, address, value});
    return value;
  }
  void write_byte(std::uint32_t address, std::uint8_t value) {
    log.push_back({Access::Kind::WriteByte, address, value});
    memory_[address] = value;
  }
  void write_halfword(std::uint32_t address, std::uint16_t value) {
    log.push_back({Access::Kind::WriteHalfword, address, value});
    poke_halfword(address, value);
  }
  void write_word(std::uint32_t address, std::uint32_t value) {
    log.push_back({Access::Kind::WriteWord, address, value});
    poke_word(address, value);
  }

  std::uint8_t peek_byte(std::uint32_t address) const {
    const auto it = memory_.find(address);
    return it == memory_.end() ? 0 : it->second;
  }
  // The address is unsigned, so a halfword at 0xFFFFFFFF takes its high byte from address 0.
  // Alignment is not enforced here.
  std::uint16_t peek_halfword(std::uint32_t address) const {
    return static_cast<std::uint16_t>(peek_byte(address) | peek_byte(address + 1) << 8);
  }
  std::uint32_t peek_word(std::uint32_t address) const {
    // The upper half is widened before the shift because a halfword promotes to signed int, which
    // 0x8000 << 16 would overflow. Bytes 78 56 34 12 in ascending order give 0x12345678.
    return peek_halfword(address) | static_cast<std::uint32_t>(peek_halfword(address + 2)) << 16;
  }
  void poke_byte(std::uint32_t address, std::uint8_t value) { memory_[address] = value; }
  void poke_halfword(std::uint32_t address, std::uint16_t value) {
    memory_[address] = static_cast<std::uint8_t>(value);
    memory_[address + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  void poke_word(std::uint32_t address, std::uint32_t value) {
    poke_halfword(address, static_cast<std::uint16_t>(value));
    poke_halfword(address + 2, static_cast<std::uint16_t>(value >> 16));
  }
  // Stores through poke_halfword, so placing code leaves no entries in the log. The address is a
  // by-value copy that moves on two bytes per halfword.
  void load(std::uint32_t address, const std::vector<std::uint16_t>& halfwords) {
    for (const std::uint16_t halfword : halfwords) {
      poke_halfword(address, halfword);
      address += 2;
    }
  }

  std::vector<Access> log;

 private:
  std::unordered_map<std::uint32_t, std::uint8_t> memory_;
};

// Opcodes (bits 15-10 of the first halfword).
enum Op : unsigned {
  kMovReg = 0x00,
  kAddReg = 0x01,
  kSub = 0x02,
  kCmpReg = 0x03,
  kShlReg = 0x04,
  kShrReg = 0x05,
  kJmp = 0x06,
  kSarReg = 0x07,
  kMul = 0x08,
  kDiv = 0x09,
  kMulu = 0x0A,
  kDivu = 0x0B,
  kOr = 0x0C,
  kAnd = 0x0D,
  kXor = 0x0E,
  kNot = 0x0F,
  kMovImm = 0x10,
  kAddImm = 0x11,
  kSetf = 0x12,
  kCmpImm = 0x13,
  kShlImm = 0x14,
  kShrImm = 0x15,
  kCli = 0x16,
  kSarImm = 0x17,
  kReti = 0x19,
  kHalt = 0x1A,
  kLdsr = 0x1C,
  kStsr = 0x1D,
  kSei = 0x1E,
  kBitString = 0x1F,
  kMovea = 0x28,
  kAddi = 0x29,
  kJr = 0x2A,
  kJal = 0x2B,
  kOri = 0x2C,
  kAndi = 0x2D,
  kXori = 0x2E,
  kMovhi = 0x2F,
  kLdB = 0x30,
  kLdH = 0x31,
  kLdW = 0x33,
  kStB = 0x34,
  kStH = 0x35,
  kStW = 0x37,
  kInB = 0x38,
  kInH = 0x39,
  kInW = 0x3B,
  kOutB = 0x3C,
  kOutH = 0x3D,
  kExtended = 0x3E,
  kOutW = 0x3F,
};

// Extended sub-opcodes (bits 15-10 of the second halfword).
enum Sub : unsigned {
  kCmpf = 0x00,
  kCvtWs = 0x02,
  kCvtSw = 0x03,
  kAddf = 0x04,
  kSubf = 0x05,
  kMulf = 0x06,
  kDivf = 0x07,
  kXb = 0x08,
  kXh = 0x09,
  kRev = 0x0A,
  kTrncSw = 0x0B,
  kMpyhw = 0x0C,
};

// Bit-string operations (imm5).
enum BitOp : unsigned {
  // The following names count up from here by one, ending with kNotbsu = 15.
  kOrbsu = 8,
  kAndbsu,
  kXorbsu,
  kMovbsu,
  kOrnbsu,
  kAndnbsu,
  kXornbsu,
  kNotbsu,
};

// System register numbers.
enum Sys : unsigned {
  kEipc = 0,
  kEipsw = 1,
  kFepc = 2,
  kFepsw = 3,
  kEcr = 4,
  kPsw = 5,
  kChcw = 24
};

// PSW flag bits.
inline constexpr std::uint32_t kZ = 1, kS = 2, kOV = 4, kCY = 8;

using Code = std::vector<std::uint16_t>;

// Register and immediate fields are cut to five bits, but op is not masked and must fit in six.
// With op kAddReg, reg2 3 and low5 2 the result is 0x0400 | 0x0060 | 0x0002 = 0x0462.
inline std::uint16_t first_halfword(unsigned op, unsigned reg2, unsigned low5) {
  return static_cast<std::uint16_t>(op << 10 | (reg2 & 31) << 5 | (low5 & 31));
}
// Format I: opcode, reg1, reg2.
inline Code rr(unsigned op, unsigned reg1, unsigned reg2) {
  return {first_halfword(op, reg2, reg1)};
}
// Format II: opcode, imm5, reg2.
inline Code imm5(unsigned op, unsigned imm, unsigned reg2 = 0) {
  return {first_halfword(op, reg2, imm)};
}
// Format III.
inline Code branch(unsigned cond, unsigned disp9) {
  return {static_cast<std::uint16_t>(0x8000 | (cond & 15) << 9 | (disp9 & 0x1FF))};
}
// Format IV.
inline Code jump(unsigned op, std::uint32_t disp26) {
  return {static_cast<std::uint16_t>(op << 10 | ((disp26 >> 16) & 0x3FF)),
          static_cast<std::uint16_t>(disp26)};
}
// Formats V and VI: opcode, imm16 or disp16, reg1, reg2.
inline Code imm16(unsigned op, std::uint16_t imm, unsigned reg1, unsigned reg2) {
  return {first_halfword(op, reg2, reg1), imm};
}
// Format VII.
inline Code ext(unsigned sub, unsigned reg1, unsigned reg2) {
  return {first_halfword(kExtended, reg2, reg1), static_cast<std::uint16_t>(sub << 10)};
}

// A CPU with NP cleared (so interrupts are accepted) executing at kCode.
class V810Fixture : public testing::Test {
 protected:
  static constexpr std::uint32_t kCode = 0x07000000;

  V810Fixture() {
    cpu.set_psw(0);
    cpu.set_pc(kCode);
  }

  // Places `code` at PC, clears the access log and executes one instruction.
  StepResult run(const Code& code) {
    bus.load(cpu.pc(), code);
    bus.log.clear();
    return cpu.step_on(bus);
  }

  V810 cpu;
  RecordingBus bus;
};

}  // namespace korvane::v810_test
