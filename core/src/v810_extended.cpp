// The format VII instructions: single-precision floating point, byte and halfword
// exchange, bit reversal and the halfword multiply.

#include <bit>
#include <cmath>
#include <cstdint>

#include "korvane/instruction.h"
#include "korvane/v810.h"

namespace korvane {

namespace {

constexpr std::uint32_t kIntegerIndefinite = 0x80000000u;

float to_float(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}
std::uint32_t to_bits(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

// Converts an already rounded float to a signed 32-bit integer; NaN and values out of range
// give the integer indefinite.
std::uint32_t float_to_int(double rounded) {
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
    return kIntegerIndefinite;
  }
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded));
}

std::uint32_t reverse_bits(std::uint32_t value) {
  value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
  value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
  value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
  value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
  return (value >> 16) | (value << 16);
}

}  // namespace

std::uint32_t V810::execute_extended(SubOp sub_op, unsigned reg1, unsigned reg2) {
  const std::uint32_t value1 = regs_[reg1];
  const std::uint32_t value2 = regs_[reg2];

  // Z for either zero, S and CY from the sign bit (also of a NaN), OV clear.
  const auto float_result = [this](float value) {
    const std::uint32_t bits = to_bits(value);
    psw_.z = value == 0.0f;
    psw_.s = (bits >> 31) != 0;
    psw_.cy = psw_.s;
    psw_.ov = false;
    return bits;
  };
  const auto integer_result = [this](std::uint32_t result) {
    psw_.z = result == 0;
    psw_.s = (result >> 31) != 0;
    psw_.ov = false;
    return result;
  };

  switch (sub_op) {
    case SubOp::CmpfS:
      float_result(to_float(value2) - to_float(value1));
      break;
    case SubOp::CvtWs: {
      const std::uint32_t bits = to_bits(static_cast<float>(static_cast<std::int32_t>(value1)));
      psw_.z = value1 == 0;
      psw_.s = (bits >> 31) != 0;
      psw_.cy = psw_.s;
      psw_.ov = false;
      write_reg(reg2, bits);
      break;
    }
    case SubOp::CvtSw:
      // std::round takes halfway cases away from zero.
      write_reg(reg2, integer_result(float_to_int(std::round(double{to_float(value1)}))));
      break;
    case SubOp::TrncSw:
      write_reg(reg2, integer_result(float_to_int(std::trunc(double{to_float(value1)}))));
      break;
    case SubOp::AddfS:
      write_reg(reg2, float_result(to_float(value2) + to_float(value1)));
      break;
    case SubOp::SubfS:
      write_reg(reg2, float_result(to_float(value2) - to_float(value1)));
      break;
    case SubOp::MulfS:
      write_reg(reg2, float_result(to_float(value2) * to_float(value1)));
      break;
    case SubOp::DivfS:
      write_reg(reg2, float_result(to_float(value2) / to_float(value1)));
      break;
    case SubOp::Xb:
      write_reg(reg2, (value2 & 0xFFFF0000u) | ((value2 & 0xFFu) << 8) | ((value2 >> 8) & 0xFFu));
      break;
    case SubOp::Xh:
      write_reg(reg2, (value2 >> 16) | (value2 << 16));
      break;
    case SubOp::Rev:
      write_reg(reg2, reverse_bits(value1));
      break;
    case SubOp::Mpyhw: {
      const std::uint32_t multiplier = (value1 & 0x1FFFFu) ^ 0x10000u;
      write_reg(reg2, value2 * (multiplier - 0x10000u));
      break;
    }
  }
  return sub_op_cycles(sub_op);
}

}  // namespace korvane
