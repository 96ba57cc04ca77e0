/*
 * Carries the parts of the V810 that the interpreter in v810_execute.h calls out of line: reset,
 * exceptions, system registers, multiplication, division and cache misses. They work on the same
 * registers, PSW and PC as the interpreter, which moves PC on afterwards unless the method has set
 * it. The instruction cache is modelled by tags and valid bits, with a second copy of the tags per
 * subblock for the quick test in cache_lookup; whatever changes an entry here must change that
 * copy too.
 */
#include "korvane/v810.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "v810_execute.h"

namespace korvane {

namespace {

// Power-on contents of the registers without a defined reset value.
constexpr std::uint32_t kGarbage = 0xDEADBEEF;
constexpr std::uint32_t kPcMask = ~1u;
// Leaves out bits 10, 11 and 20 up, which Psw::pack has no field for.
constexpr std::uint32_t kPswMask = 0x000FF3FF;
constexpr std::uint32_t kResetPc = 0xFFFFFFF0;
constexpr std::uint16_t kResetEcr = 0xFFF0;
constexpr std::uint16_t kZeroDivisionCode = 0xFF80;

}  // namespace

std::string CacheEntry::to_string() const {
  return fmt::format("base_addr: 0x{:08x}, tag: 0x{:08x}, sb1 valid: {:<5}, sb2 valid: {:<5}",
                     base_addr, tag, sb1_valid, sb2_valid);
}

std::uint32_t Psw::pack() const {
  std::uint32_t word = 0;
  word |= static_cast<std::uint32_t>(z) << 0;
  word |= static_cast<std::uint32_t>(s) << 1;
  word |= static_cast<std::uint32_t>(ov) << 2;
  word |= static_cast<std::uint32_t>(cy) << 3;
  word |= static_cast<std::uint32_t>(fpr) << 4;
  word |= static_cast<std::uint32_t>(fud) << 5;
  word |= static_cast<std::uint32_t>(fov) << 6;
  word |= static_cast<std::uint32_t>(fzd) << 7;
  word |= static_cast<std::uint32_t>(fiv) << 8;
  word |= static_cast<std::uint32_t>(fro) << 9;
  word |= static_cast<std::uint32_t>(id) << 12;
  word |= static_cast<std::uint32_t>(ae) << 13;
  word |= static_cast<std::uint32_t>(ep) << 14;
  word |= static_cast<std::uint32_t>(np) << 15;
  word |= i << 16;
  return word;
}

// Bits without a field are dropped, so packing the result again gives `word & kPswMask`:
// 0xFFFFFFFF comes back as 0x000FF3FF.
Psw Psw::unpack(std::uint32_t word) {
  const auto bit = [word](unsigned n) { return ((word >> n) & 1) != 0; };
  Psw psw;
  psw.z = bit(0);
  psw.s = bit(1);
  psw.ov = bit(2);
  psw.cy = bit(3);
  psw.fpr = bit(4);
  psw.fud = bit(5);
  psw.fov = bit(6);
  psw.fzd = bit(7);
  psw.fiv = bit(8);
  psw.fro = bit(9);
  psw.id = bit(12);
  psw.ae = bit(13);
  psw.ep = bit(14);
  psw.np = bit(15);
  psw.i = (word >> 16) & 0xF;
  return psw;
}

V810::V810()
    : pc_(kResetPc),
      eipc_(kGarbage & kPcMask),
      eipsw_(kGarbage & kPswMask),
      fepc_(kGarbage & kPcMask),
      fepsw_(kGarbage & kPswMask),
      ecr_(kResetEcr) {
  regs_.fill(kGarbage);
  regs_[0] = 0;
  // No address may yield this tag, so the first lookup of each subblock goes to cache_miss.
  valid_subblock_tags_.fill(kNoTag);
  psw_.np = true;
}

void V810::request_interrupt(std::uint16_t code) {
  if (refuses_interrupt(code)) {
    return;
  }
  // The level is bits 4 to 7 of the code: 0xFE40 has level 4 and leaves the PSW's level at 5.
  const std::uint32_t level = (code >> 4) & 0xF;
  enter_exception(code);
  // Set after enter_exception, which has by then saved the old level in EIPSW for the return.
  psw_.i = level + 1;
}

void V810::enter_exception(std::uint16_t code) {
  eipc_ = pc_;
  if (halted_) {
    // A halted CPU sits on its HALT; the handler returns to the instruction after it.
    eipc_ = pc_ + 2;
    halted_ = false;
  }
  // Packed before the flags below change, so that return_from_interrupt restores them as they
  // were.
  eipsw_ = psw_.pack();
  ecr_ = code;
  psw_.ep = true;
  psw_.id = true;
  psw_.ae = false;
  // The handler's address comes from the code itself: 0xFF80 leads to 0xFFFFFF80.
  pc_ = 0xFFFF0000u | code;
}

void V810::return_from_interrupt() {
  pc_ = eipc_;
  psw_ = Psw::unpack(eipsw_);
}

void V810::load_system_register(SystemRegister reg, std::uint32_t value) {
  using Kind = SystemRegister::Kind;
  switch (reg.kind) {
    case Kind::Eipc:
      eipc_ = value & kPcMask;
      break;
    case Kind::Eipsw:
      eipsw_ = value & kPswMask;
      break;
    case Kind::Fepc:
      fepc_ = value & kPcMask;
      break;
    case Kind::Fepsw:
      fepsw_ = value & kPswMask;
      break;
    case Kind::Ecr:
      ecr_ = static_cast<std::uint16_t>(value);
      break;
    case Kind::Psw:
      psw_ = Psw::unpack(value);
      break;
    case Kind::Chcw:
      // Not a plain store: the value may also order entries to be cleared.
      write_chcw(value);
      break;
    case Kind::Unknown:
      break;  // registers without a name ignore writes
  }
}

std::uint32_t V810::store_system_register(SystemRegister reg) const {
  using Kind = SystemRegister::Kind;
  switch (reg.kind) {
    case Kind::Eipc:
      return eipc_;
    case Kind::Eipsw:
      return eipsw_;
    case Kind::Fepc:
      return fepc_;
    case Kind::Fepsw:
      return fepsw_;
    case Kind::Ecr:
      return ecr_;
    case Kind::Psw:
      return psw_.pack();
    case Kind::Chcw:
      // Only the enable bit reads back; the clear command and its range are not kept.
      return cache_enable_ ? 2 : 0;
    case Kind::Unknown:
      break;
  }
  return 0;  // registers without a name read as zero
}

// Zero and sign describe the low word alone: 0x10000 times 0x10000 has low word 0 and high word 1,
// so both z and ov are set. The carry stays as it was.
void V810::multiply(unsigned reg1, unsigned reg2, bool is_signed) {
  const Product product = multiplied(regs_[reg2], regs_[reg1], is_signed);
  psw_.z = product.low == 0;
  psw_.s = (product.low >> 31) != 0;
  psw_.ov = product.overflow;
  // The low word is written last, so it wins when reg2 is r30.
  write_reg(30, product.high);
  write_reg(reg2, product.low);
}

bool V810::divide(unsigned reg1, unsigned reg2, bool is_signed) {
  const std::uint32_t dividend = regs_[reg2];
  const std::uint32_t divisor = regs_[reg1];
  if (divisor == 0) {
    // PC is still on the division, so EIPC holds the address of the division itself. The registers
    // and result flags are left alone, and false tells the caller not to move PC on.
    enter_exception(kZeroDivisionCode);
    return false;
  }
  std::uint32_t quotient = 0;
  std::uint32_t remainder = 0;
  psw_.ov = false;
  if (!is_signed) {
    quotient = dividend / divisor;
    remainder = dividend % divisor;
  } else if (dividend == 0x80000000u && divisor == 0xFFFFFFFFu) {
    // The one quotient that does not fit: the hardware keeps the dividend and flags it.
    quotient = 0x80000000u;
    psw_.ov = true;
  } else {
    // C++ rounds toward zero and gives the remainder the dividend's sign: -7 / 2 is -3, remainder
    // -1. The case above is kept apart because that division is undefined in C++.
    const auto a = static_cast<std::int32_t>(dividend);
    const auto b = static_cast<std::int32_t>(divisor);
    quotient = static_cast<std::uint32_t>(a / b);
    remainder = static_cast<std::uint32_t>(a % b);
  }
  psw_.z = quotient == 0;
  psw_.s = (quotient >> 31) != 0;
  // The quotient is written last, so it wins when reg2 is r30.
  write_reg(30, remainder);
  write_reg(reg2, quotient);
  return true;
}

// Each call gets its own upper half, leaving the lower 32 bits for the increments made on cache
// changes. Relaxed order is enough, since the numbers only have to differ.
std::uint64_t V810::CacheEpoch::fresh() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed) << 32;
}

// Bits 3 to 9 of the address choose the entry, bit 2 the subblock and the bits from 10 up are the
// tag. 0x07000014 gives entry 2, second subblock, tag 0x1C000, and slot 5 in the copy.
void V810::cache_miss(std::uint32_t address) {
  const std::uint32_t index = (address >> 3) & 0x7F;
  CacheEntry& entry = cache_[index];
  const std::uint32_t tag = address >> 10;
  const bool second = (address & 4) != 0;
  std::uint32_t* const copy = valid_subblock_tags_.data() + 2 * index;
  if (entry.tag == tag) {
    bool& valid = second ? entry.sb2_valid : entry.sb1_valid;
    if (valid) {
      ++cache_hits_;
      return;
    }
    valid = true;
  } else {
    // A new tag replaces the whole entry, so only the fetched subblock is valid and the other
    // one's copy must go, or it would still hit for the old address.
    entry.tag = tag;
    entry.sb1_valid = !second;
    entry.sb2_valid = second;
    entry.base_addr = address & ~7u;
    copy[second ? 0 : 1] = kNoTag;
  }
  copy[second ? 1 : 0] = tag;
  ++cache_misses_;
  // Moves on with each change to the cache's contents; a hit leaves it alone.
  ++cache_epoch_.value;
}

void V810::write_chcw(std::uint32_t value) {
  cache_enable_ = (value & 2) != 0;
  // Bit 0 orders the clearing. From 0x08000000 up the first entry would be 128 or more, past the
  // end of the table.
  if ((value & 1) == 0 || value >= 0x08000000u) {
    return;
  }
  const std::uint32_t first = value >> 20;
  // The count is every bit from bit 8 up, so a nonzero first entry adds to it.
  const std::uint32_t count = std::min<std::uint32_t>(value >> 8, kCacheEntries);
  // Cuts the range at the table's end. 0x00000401 clears entries 0 to 3; 0x00200401 starts at
  // entry 2, its count is capped at 128, and the 126 entries from there on are cleared.
  const std::uint32_t cleared = first + count <= kCacheEntries ? count : kCacheEntries - first;
  ++cache_epoch_.value;
  for (std::uint32_t index = first; index < first + cleared; ++index) {
    cache_[index].tag = 0;
    cache_[index].sb1_valid = false;
    cache_[index].sb2_valid = false;
    // Without this, cache_lookup would go on hitting on the old tags.
    update_valid_subblock_tags(index);
  }
}

}  // namespace korvane
