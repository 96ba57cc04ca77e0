#include "fast_path/counting_loop.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "korvane/instruction.h"
#include "korvane/interconnect.h"
#include "v810_execute.h"

namespace korvane {

namespace {

// More passes than any run can reach before a device event.
constexpr std::uint64_t kUnbounded = std::uint64_t{1} << 40;

// The value a register or cell holds in pass n: a + b·n, modulo 2^32. Trivial, so that the
// analyser's tables cost nothing to set up; `Value{}` is 0.
struct Value {
  std::uint32_t a;
  std::uint32_t b;

  bool concrete() const { return b == 0; }
  friend bool operator==(const Value&, const Value&) = default;
};

constexpr std::uint32_t low_mask(unsigned bits) {
  return bits >= 32 ? 0xFFFFFFFF : (std::uint32_t{1} << bits) - 1;
}

// The cell of the analysis: where it is and what it holds at this point of the pass.
struct TrackedCell {
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t start;  // in the recorded pass, before its first write
  std::uint32_t end;    // after the recorded pass
  Value value;
};

// The registers (never r0) whose value the pass changed, looked at four at a time: most of
// them stay as they are.
std::uint32_t moving_registers(const LoopPass& pass) {
  std::uint32_t moving = 0;
  for (unsigned r = 0; r < 32; r += 4) {
    std::array<std::uint64_t, 2> start;
    std::array<std::uint64_t, 2> end;
    std::memcpy(start.data(), &pass.start_regs[r], sizeof start);
    std::memcpy(end.data(), &pass.end_regs[r], sizeof end);
    if (((start[0] ^ end[0]) | (start[1] ^ end[1])) == 0) continue;
    for (unsigned i = r; i < r + 4; ++i) {
      moving |= (pass.start_regs[i] != pass.end_regs[i] ? 1u : 0u) << i;
    }
  }
  return moving & ~1u;
}

class Analyzer {
 public:
  explicit Analyzer(const LoopPass& pass) : pass_(pass) { regs_[0] = {}; }

  // `moving` is moving_registers(pass).
  CountingLoop run(std::uint32_t moving) {
    CountingLoop result;
    if (pass_.step_count == 0 || !find_cells()) return result;
    for (std::uint32_t rest = moving; rest != 0; rest &= rest - 1) {
      const auto r = static_cast<unsigned>(std::countr_zero(rest));
      result.register_steps[r] = pass_.end_regs[r] - pass_.start_regs[r];
    }
    flags_ = pass_.start_psw;

    for (std::size_t i = 0; i < pass_.step_count && !failed_; ++i) {
      const std::uint32_t next_pc =
          i + 1 < pass_.step_count ? pass_.steps[i + 1].pc : pass_.steps[0].pc;
      if (execute(pass_.steps[i]) != next_pc) failed_ = true;
    }
    if (fill_.size != 0) keep_fill_off_vip_loads();
    if (failed_ || !ends_one_pass_on(moving)) return result;

    result.passes = bound_;
    result.moving_registers = moving;
    result.cell_count = cell_count_;
    result.fill = fill_;
    for (std::size_t c = 0; c < cell_count_; ++c) {
      const TrackedCell& cell = cells_[c];
      result.cells[c] = {cell.offset, cell.size, (cell.end - cell.start) & low_mask(8 * cell.size)};
    }
    return result;
  }

  // The registers whose values in the recorded pass (at its start and end) the analysis
  // looked at.
  std::uint32_t registers_read() const { return known_ | written_; }

 private:
  // The cells are the work-RAM locations that the pass changed. Each starts as it was before
  // the pass's first change and grows by what the pass added to it, read as a signed step.
  bool find_cells() {
    for (std::size_t i = 0; i < pass_.step_count; ++i) {
      const LoopAccess& access = pass_.steps[i].access;
      if (!access.store || access.silent || !Interconnect::is_work_ram(access.address)) continue;
      const std::uint32_t offset = Interconnect::work_ram_offset(access.address);
      TrackedCell* cell = cell_at(offset, access.size);
      if (cell == nullptr) {
        if (overlaps_cell(offset, access.size) || cell_count_ == cells_.size()) return false;
        cell = &cells_[cell_count_++];
        *cell = {offset, access.size, access.old_value, 0, {}};
      }
      cell->end = access.value;
    }
    for (std::size_t c = 0; c < cell_count_; ++c) {
      TrackedCell& cell = cells_[c];
      const unsigned bits = 8 * cell.size;
      cell.value = {cell.start, sign_extend((cell.end - cell.start) & low_mask(bits), bits)};
      // The cell's value must not wrap within its size over the passes.
      if (bits < 32) stay_in_block(cell.value, bits);
    }
    return true;
  }

  TrackedCell* cell_at(std::uint32_t offset, std::uint32_t size) {
    for (std::size_t c = 0; c < cell_count_; ++c) {
      if (cells_[c].offset == offset && cells_[c].size == size) return &cells_[c];
    }
    return nullptr;
  }
  bool overlaps_cell(std::uint32_t offset, std::uint32_t size) const {
    for (std::size_t c = 0; c < cell_count_; ++c) {
      const TrackedCell& cell = cells_[c];
      if (offset < cell.offset + cell.size && cell.offset < offset + size) return true;
    }
    return false;
  }

  // After the pass every register, flag and cell must be where the next pass begins. A
  // register the pass did not write still holds {start, step}, which is where the next pass
  // begins only if its step is 0; so only the written ones are looked at.
  bool ends_one_pass_on(std::uint32_t moving) const {
    if ((moving & ~written_) != 0) return false;
    for (std::uint32_t rest = written_ & ~1u; rest != 0; rest &= rest - 1) {
      const auto r = static_cast<unsigned>(std::countr_zero(rest));
      const std::uint32_t step = pass_.end_regs[r] - pass_.start_regs[r];
      if (regs_[r] != Value{pass_.start_regs[r] + step, step}) return false;
    }
    const Psw& start = pass_.start_psw;
    if (flags_.z != start.z || flags_.s != start.s || flags_.ov != start.ov ||
        flags_.cy != start.cy) {
      return false;
    }
    for (std::size_t c = 0; c < cell_count_; ++c) {
      const TrackedCell& cell = cells_[c];
      const std::uint32_t mask = low_mask(8 * cell.size);
      const Value next = {(cell.start + cell.value.b) & mask, cell.value.b};
      if (cell.value != next) return false;
    }
    return true;
  }

  // Narrows the bound so that v stays, for every pass below it, inside the aligned block of
  // 2^bits values where it starts. Within it the value never wraps, so it is the plain
  // integer a + b·n and moves monotonically.
  void stay_in_block(const Value& v, unsigned bits) {
    if (v.concrete()) return;
    const std::int64_t step = static_cast<std::int32_t>(v.b);
    const std::uint64_t size = std::uint64_t{1} << bits;
    const std::uint64_t low = v.a & ~(size - 1);
    const std::uint64_t high = low + size - 1;
    const std::uint64_t room = step > 0 ? (high - v.a) / static_cast<std::uint64_t>(step)
                                        : (v.a - low) / static_cast<std::uint64_t>(-step);
    bound_ = std::min(bound_, room + 1);
  }

  // A result that sets flags: it and its operands stay in one half of the 32-bit range, so
  // that sign, carry and overflow stay as they are in the recorded pass, and the zero flag
  // stays as well.
  void keep_flags(const Value& x, const Value& y, const Value& result) {
    stay_in_block(x, 31);
    stay_in_block(y, 31);
    keep_zero(result);
  }
  void keep_zero(const Value& result) {
    if (result.concrete()) return;
    stay_in_block(result, 31);
    if (result.a == 0) {
      bound_ = std::min<std::uint64_t>(bound_, 1);
      return;
    }
    const std::int64_t step = static_cast<std::int32_t>(result.b);
    if (step < 0 && result.a % static_cast<std::uint64_t>(-step) == 0) {
      bound_ = std::min<std::uint64_t>(bound_, result.a / static_cast<std::uint64_t>(-step));
    }
  }

  // The steps of a result that sets flags must add up without overflow, so that the result
  // moves by the sum of its operands' steps.
  void check_step(std::int64_t step) {
    if (step != static_cast<std::int32_t>(step)) failed_ = true;
  }
  static std::int64_t step_of(const Value& v) { return static_cast<std::int32_t>(v.b); }

  Value add(const Value& x, const Value& y) {
    const Value result = {x.a + y.a, x.b + y.b};
    check_step(step_of(x) + step_of(y));
    keep_flags(x, y, result);
    const std::uint64_t sum = std::uint64_t{x.a} + y.a;
    set_zero_sign(result.a);
    flags_.cy = (sum >> 32) != 0;
    flags_.ov = (~(x.a ^ y.a) & (x.a ^ result.a) & 0x80000000) != 0;
    return result;
  }
  Value subtract(const Value& x, const Value& y) {
    const Value result = {x.a - y.a, x.b - y.b};
    check_step(step_of(x) - step_of(y));
    keep_flags(x, y, result);
    set_zero_sign(result.a);
    flags_.cy = x.a < y.a;
    flags_.ov = ((x.a ^ y.a) & (x.a ^ result.a) & 0x80000000) != 0;
    return result;
  }
  Value logical(const Value& result) {
    keep_zero(result);
    set_zero_sign(result.a);
    flags_.ov = false;
    return result;
  }
  void set_zero_sign(std::uint32_t result) {
    flags_.z = result == 0;
    flags_.s = (result >> 31) != 0;
  }

  Value shift_left(const Value& x, std::uint32_t amount) {
    if (amount == 0) {
      flags_.cy = false;
      return logical(x);
    }
    stay_in_block(x, 32 - amount);  // the bit shifted out last stays the same
    flags_.cy = ((x.a >> (32 - amount)) & 1) != 0;
    return logical({x.a << amount, x.b << amount});
  }
  // A right shift of a value that moves is exact only when its step has no bits below the
  // shift; then the bits shifted out stay the same, too.
  Value shift_right(const Value& x, std::uint32_t amount, bool arithmetic) {
    if (amount == 0) {
      flags_.cy = false;
      return logical(x);
    }
    if ((x.b & low_mask(amount)) != 0) {
      failed_ = true;
      return {};
    }
    stay_in_block(x, 31);
    flags_.cy = ((x.a >> (amount - 1)) & 1) != 0;
    const auto signed_a = static_cast<std::int32_t>(x.a);
    const std::uint32_t a =
        arithmetic ? static_cast<std::uint32_t>(signed_a >> amount) : x.a >> amount;
    return logical({a, static_cast<std::uint32_t>(static_cast<std::int32_t>(x.b) >> amount)});
  }

  // AND, OR and XOR of a moving value with a fixed one are exact while the moving value stays
  // in a block whose bits the fixed one passes through unchanged.
  enum class Bitwise { And, Or, Xor };
  Value bitwise(Bitwise op, const Value& x, const Value& y) {
    const auto apply = [op](std::uint32_t p, std::uint32_t q) {
      return op == Bitwise::And ? p & q : op == Bitwise::Or ? p | q : p ^ q;
    };
    if (x.concrete() && y.concrete()) return {apply(x.a, y.a), 0};
    if (x == y) return op == Bitwise::Xor ? Value{} : x;
    if (!x.concrete() && !y.concrete()) {
      failed_ = true;
      return {};
    }
    const Value& moving = x.concrete() ? y : x;
    const std::uint32_t fixed = x.concrete() ? x.a : y.a;
    if (op == Bitwise::And && fixed == 0) return {};
    const int bits = op == Bitwise::And ? std::countr_one(fixed) : std::countr_zero(fixed);
    if (bits == 0) {
      failed_ = true;
      return {};
    }
    if (bits < 32) stay_in_block(moving, static_cast<unsigned>(bits));
    return {apply(moving.a, fixed), moving.b};
  }

  // Loads and stores. A cell's value is cut to its size and extended as the load asks, which
  // is exact while the value stays in the block where the cut or the sign does not change.
  Value extend(const Value& v, unsigned bits, bool sign) {
    if (bits == 32 || !sign) return v;
    if (v.concrete()) return {sign_extend(v.a, bits), 0};
    stay_in_block(v, bits - 1);
    return {sign_extend(v.a, bits), v.b};
  }
  Value cut(const Value& v, unsigned bits) {
    if (bits == 32) return v;
    if (!v.concrete()) stay_in_block(v, bits);
    return {v.a & low_mask(bits), v.b};
  }

  // The address of a load or store must be the same in every pass.
  bool fixed_address(const Value& address, const LoopAccess& access, std::uint32_t size,
                     bool store) {
    if (!address.concrete() || access.address != address.a || access.size != size ||
        access.store != store) {
      failed_ = true;
      return false;
    }
    return true;
  }
  Value load(const Value& address, const LoopAccess& access, std::uint32_t size, bool sign) {
    if (!fixed_address(address, access, size, false)) return {};
    if (LoopCheckBus::is_vip(address.a)) note_vip_load(address.a, size);
    Value value = {access.value, 0};
    if (Interconnect::is_work_ram(address.a)) {
      const std::uint32_t offset = Interconnect::work_ram_offset(address.a);
      if (const TrackedCell* cell = cell_at(offset, size)) {
        value = cell->value;
      } else if (overlaps_cell(offset, size)) {
        failed_ = true;
        return {};
      }
    }
    return extend(value, 8 * size, sign);
  }
  void store(const Value& address, const LoopAccess& access, std::uint32_t size,
             const Value& value) {
    if (LoopCheckBus::is_vip(access.address)) {
      fill(address, access, size, cut(value, 8 * size));
      return;
    }
    if (!fixed_address(address, access, size, true)) return;
    const Value stored = cut(value, 8 * size);
    if (!Interconnect::is_work_ram(address.a)) return;  // a write the region ignores
    const std::uint32_t offset = Interconnect::work_ram_offset(address.a);
    if (TrackedCell* cell = cell_at(offset, size)) {
      cell->value = stored;
    } else if (overlaps_cell(offset, size) || !stored.concrete()) {
      // Elsewhere only the same value may be written again, which leaves memory as it is.
      failed_ = true;
    }
  }

  // A store into the VIP's memory is taken only as the one fill of the pass: the same value at
  // an address that moves by a multiple of the size, staying in the VRAM block where it
  // starts. The passes cannot tell the fill's bytes from what they held before, for the
  // passes end before the fill reaches anything they read (see keep_fill_off_vip_loads).
  void fill(const Value& address, const LoopAccess& access, std::uint32_t size,
            const Value& stored) {
    if (fill_.size != 0 || address.concrete() || !stored.concrete() ||
        access.address != address.a || access.size != size || (address.b & (size - 1)) != 0 ||
        !LoopCheckBus::is_vram(address.a)) {
      failed_ = true;
      return;
    }
    stay_in_block(address, LoopCheckBus::kVramBits);
    fill_ = {address.a, address.b, size, stored.a};
  }

  // The loads from the VIP's region that a fill might reach: those in VRAM proper, by their
  // offset in the window; a load from the character mirrors, which show VRAM under other
  // addresses, is kept off any fill altogether. The registers are no memory a fill reaches.
  void note_vip_load(std::uint32_t address, std::uint32_t size) {
    const std::uint32_t offset = address & kVipWindowMask;
    if (offset < kVramSize) {
      if (vram_load_count_ == vram_loads_.size()) {
        mirror_load_ = true;  // too many to follow
      } else {
        vram_loads_[vram_load_count_++] = {offset, size};
      }
    } else if (offset >= kCharacterMirrors) {
      mirror_load_ = true;
    }
  }
  // The passes must end before the fill reaches the bytes of a load: only then does every
  // load read what it read in the recorded pass.
  void keep_fill_off_vip_loads() {
    if (mirror_load_) {
      failed_ = true;
      return;
    }
    const std::int64_t step = static_cast<std::int32_t>(fill_.step);
    const std::int64_t start = fill_.address & kVipWindowMask;
    const std::int64_t size = fill_.size;
    for (std::size_t i = 0; i < vram_load_count_; ++i) {
      const std::int64_t low = vram_loads_[i].offset;
      const std::int64_t high = low + vram_loads_[i].size;  // the load's bytes: [low, high)
      // The store of pass n covers [start + step·n, start + step·n + size).
      const bool overlaps_now = start < high && low < start + size;
      if (overlaps_now) {
        failed_ = true;
        return;
      }
      if (step > 0 && start < low) {
        bound_ = std::min(bound_, static_cast<std::uint64_t>((low - size - start) / step + 1));
      } else if (step < 0 && start >= high) {
        bound_ = std::min(bound_, static_cast<std::uint64_t>((start - high) / -step + 1));
      }
    }
  }

  // A register's value, taken from the recorded pass at its first read: its value at the
  // start of the pass n, plus n times what the pass added to it.
  const Value& reg(unsigned index) {
    if ((known_ >> index & 1) == 0) {
      known_ |= 1u << index;
      const std::uint32_t start = pass_.start_regs[index];
      regs_[index] = {start, pass_.end_regs[index] - start};
    }
    return regs_[index];
  }
  void write(unsigned index, const Value& value) {
    if (index == 0) return;
    regs_[index] = value;
    known_ |= 1u << index;
    written_ |= 1u << index;
  }
  // A register that must hold the same value in every pass, such as a shift amount or a jump
  // target.
  std::uint32_t fixed(unsigned index) {
    const Value& value = reg(index);
    if (!value.concrete()) failed_ = true;
    return value.a;
  }

  // Executes one recorded instruction over the pass's values; returns the address of the
  // next one, or 0xFFFFFFFF for an instruction the analysis does not take. The instruction is
  // the decoder's value, dispatched on its operation like the interpreter's.
  [[gnu::always_inline]] std::uint32_t execute(const LoopPass::Step& step) {
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    const std::uint32_t pc = step.pc;
    const Instruction in = decode(step.h1, step.h2);
    // The operands, taken where a case uses them.
    const auto value1 = [&] { return reg(in.reg1); };
    const auto value2 = [&] { return reg(in.reg2); };
    const auto imm5_signed = [&] { return Value{sign_extend(in.imm, 5), 0}; };
    const auto imm16 = [&] { return Value{in.imm, 0}; };
    const auto simm16 = [&] { return Value{sign_extend(in.imm, 16), 0}; };
    const auto address = [&] {
      const Value& base = reg(in.reg1);
      return Value{base.a + in.disp, base.b};
    };
    const LoopAccess& access = step.access;

#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch-enum"
    switch (in.operation) {
      case Operation::Bv:
      case Operation::Bc:
      case Operation::Bz:
      case Operation::Bnh:
      case Operation::Bn:
      case Operation::Br:
      case Operation::Blt:
      case Operation::Ble:
      case Operation::Bnv:
      case Operation::Bnc:
      case Operation::Bnz:
      case Operation::Bh:
      case Operation::Bp:
      case Operation::BNop:
      case Operation::Bge:
      case Operation::Bgt:
        return condition_holds(condition_of(in.operation), flags_) ? in.target(pc) : pc + 2;
      case Operation::MovReg:
        write(in.reg2, value1());
        return pc + 2;
      case Operation::AddReg:
        write(in.reg2, add(value2(), value1()));
        return pc + 2;
      case Operation::Sub:
        write(in.reg2, subtract(value2(), value1()));
        return pc + 2;
      case Operation::CmpReg:
        subtract(value2(), value1());
        return pc + 2;
      case Operation::ShlReg:
        write(in.reg2, shift_left(value2(), fixed(in.reg1) & 0x1F));
        return pc + 2;
      case Operation::ShrReg:
        write(in.reg2, shift_right(value2(), fixed(in.reg1) & 0x1F, false));
        return pc + 2;
      case Operation::SarReg:
        write(in.reg2, shift_right(value2(), fixed(in.reg1) & 0x1F, true));
        return pc + 2;
      case Operation::Or:
        write(in.reg2, logical(bitwise(Bitwise::Or, value2(), value1())));
        return pc + 2;
      case Operation::And:
        write(in.reg2, logical(bitwise(Bitwise::And, value2(), value1())));
        return pc + 2;
      case Operation::Xor:
        write(in.reg2, logical(bitwise(Bitwise::Xor, value2(), value1())));
        return pc + 2;
      case Operation::Not:
        write(in.reg2, logical({~value1().a, 0u - value1().b}));
        return pc + 2;
      case Operation::Jmp:
        return fixed(in.reg1) & ~1u;
      case Operation::MovImm:
        write(in.reg2, imm5_signed());
        return pc + 2;
      case Operation::AddImm:
        write(in.reg2, add(value2(), imm5_signed()));
        return pc + 2;
      case Operation::CmpImm:
        subtract(value2(), imm5_signed());
        return pc + 2;
      case Operation::ShlImm:
        write(in.reg2, shift_left(value2(), in.imm));
        return pc + 2;
      case Operation::ShrImm:
        write(in.reg2, shift_right(value2(), in.imm, false));
        return pc + 2;
      case Operation::SarImm:
        write(in.reg2, shift_right(value2(), in.imm, true));
        return pc + 2;
      case Operation::Setf:
        write(in.reg2,
              {condition_holds(static_cast<Condition>(in.imm & 0xF), flags_) ? 1u : 0u, 0});
        return pc + 2;
      case Operation::Movea:
        write(in.reg2, {value1().a + simm16().a, value1().b});
        return pc + 4;
      case Operation::Addi:
        write(in.reg2, add(value1(), simm16()));
        return pc + 4;
      case Operation::Ori:
        write(in.reg2, logical(bitwise(Bitwise::Or, value1(), imm16())));
        return pc + 4;
      case Operation::Andi:
        write(in.reg2, logical(bitwise(Bitwise::And, value1(), imm16())));
        return pc + 4;
      case Operation::Xori:
        write(in.reg2, logical(bitwise(Bitwise::Xor, value1(), imm16())));
        return pc + 4;
      case Operation::Movhi:
        write(in.reg2, {value1().a + (in.imm << 16), value1().b});
        return pc + 4;
      case Operation::Jr:
        return in.target(pc);
      case Operation::Jal:
        write(31, {pc + 4, 0});
        return in.target(pc);
      case Operation::LdB:
      case Operation::InB:
        write(in.reg2, load(address(), access, 1, in.operation == Operation::LdB));
        return pc + 4;
      case Operation::LdH:
      case Operation::InH:
        write(in.reg2, load(aligned(address(), 2), access, 2, in.operation == Operation::LdH));
        return pc + 4;
      case Operation::LdW:
      case Operation::InW:
        write(in.reg2, load(aligned(address(), 4), access, 4, false));
        return pc + 4;
      case Operation::StB:
      case Operation::OutB:
        store(address(), access, 1, value2());
        return pc + 4;
      case Operation::StH:
      case Operation::OutH:
        store(aligned(address(), 2), access, 2, value2());
        return pc + 4;
      case Operation::StW:
      case Operation::OutW:
        store(aligned(address(), 4), access, 4, value2());
        return pc + 4;
      // Never part of a loop the analysis takes: they change more than registers, flags and
      // work RAM, or compute what a value a + b·n does not describe.
      case Operation::Mul:
      case Operation::Div:
      case Operation::Mulu:
      case Operation::Divu:
      case Operation::Cli:
      case Operation::Reti:
      case Operation::Halt:
      case Operation::Ldsr:
      case Operation::Stsr:
      case Operation::Sei:
      case Operation::BitString:
      case Operation::Extended:
      case Operation::Unrecognized:
        return kNone;
    }
#pragma GCC diagnostic pop
    return kNone;
  }

  // An address rounded down to a multiple of `size`, which the pass's values keep fixed.
  static Value aligned(const Value& address, std::uint32_t size) {
    return {address.a & ~(size - 1), address.b};
  }

  const LoopPass& pass_;
  // The registers' values, those in known_ set (r0 always 0); the cells up to cell_count_, set
  // by find_cells().
  std::array<Value, 32> regs_;
  std::uint32_t known_ = 1;
  std::uint32_t written_ = 0;  // the registers an instruction of the pass wrote
  Psw flags_;
  std::array<TrackedCell, CountingLoop::kMaxCells> cells_;
  std::size_t cell_count_ = 0;
  std::uint64_t bound_ = kUnbounded;
  CountingLoop::Fill fill_;
  // The VIP's window: VRAM proper at its start, the character mirrors at its end.
  static constexpr std::uint32_t kVipWindowMask = 0x7FFFF;
  static constexpr std::uint32_t kVramSize = 1u << LoopCheckBus::kVramBits;
  static constexpr std::uint32_t kCharacterMirrors = 0x78000;
  struct VramLoad {
    std::uint32_t offset;
    std::uint32_t size;
  };
  std::array<VramLoad, 8> vram_loads_;
  std::size_t vram_load_count_ = 0;
  bool mirror_load_ = false;  // a load the fill is kept off altogether
  bool failed_ = false;
};

// The one place the analyser runs, so that it is compiled as one piece.
CountingLoop analyze_pass(const LoopPass& pass, std::uint32_t moving,
                          std::uint32_t& registers_read) {
  Analyzer analyzer(pass);
  CountingLoop result = analyzer.run(moving);
  registers_read = analyzer.registers_read();
  return result;
}

}  // namespace

CountingLoop analyze_counting_loop(const LoopPass& pass) {
  std::uint32_t registers_read = 0;
  return analyze_pass(pass, moving_registers(pass), registers_read);
}

// Whether the registers that `pass` changed are exactly `moving` (which never holds r0): the
// end registers with the moving ones put back must be the start registers, and each moving
// one must differ. One comparison of the whole register file does it.
static bool moves_exactly(const LoopPass& pass, std::uint32_t moving) {
  std::array<std::uint32_t, 32> end = pass.end_regs;
  for (std::uint32_t rest = moving; rest != 0; rest &= rest - 1) {
    const auto r = static_cast<unsigned>(std::countr_zero(rest));
    if (end[r] == pass.start_regs[r]) return false;
    end[r] = pass.start_regs[r];
  }
  end[0] = pass.start_regs[0];
  return std::memcmp(end.data(), pass.start_regs.data(), sizeof end) == 0;
}

bool CountingLoopMemo::Entry::inputs_match(const LoopPass& pass) const {
  if (pass.step_count != step_count || condition_flags(pass.start_psw) != start_flags ||
      std::memcmp(pass.steps.data(), steps.data(), step_count * sizeof(RecordedStep)) != 0) {
    return false;
  }
  for (std::uint32_t rest = registers; rest != 0; rest &= rest - 1) {
    const auto r = static_cast<unsigned>(std::countr_zero(rest));
    if (pass.start_regs[r] != start_regs[r] || pass.end_regs[r] != end_regs[r]) return false;
  }
  return moves_exactly(pass, moving);
}

const CountingLoop& CountingLoopMemo::analyze(const LoopPass& pass) {
  last_ = nullptr;
  if (pass.step_count == 0 || pass.step_count > kMaxSteps) {
    std::uint32_t registers_read = 0;
    uncached_ = analyze_pass(pass, moving_registers(pass), registers_read);
    return uncached_;
  }
  const std::uint32_t head = pass.steps[0].pc;
  Entry& entry = entry_for(head);
  last_ = &entry;
  // The cheap differences (the code, the accesses, the registers read) are looked at first,
  // so that a remembered pass is answered without working out which registers moved.
  if (entry.head == head && entry.inputs_match(pass)) {
    ++hits_;
    return entry.result;
  }
  const std::uint32_t moving = moving_registers(pass);
  entry.result = analyze_pass(pass, moving, entry.registers);
  entry.head = head;
  entry.step_count = pass.step_count;
  std::copy_n(pass.steps.begin(), pass.step_count, entry.steps.begin());
  entry.start_flags = condition_flags(pass.start_psw);
  entry.moving = moving;
  for (std::uint32_t rest = entry.registers; rest != 0; rest &= rest - 1) {
    const auto r = static_cast<unsigned>(std::countr_zero(rest));
    entry.start_regs[r] = pass.start_regs[r];
    entry.end_regs[r] = pass.end_regs[r];
  }
  entry.memory_free = std::all_of(pass.steps.begin(), pass.steps.begin() + pass.step_count,
                                  [](const RecordedStep& step) { return step.access.size == 0; });
  entry.cost_known = false;
  return entry.result;
}

void CountingLoopMemo::remember_cost(const PassCost& cost) {
  if (last_ == nullptr || !last_->memory_free || last_->result.passes == 0) return;
  last_->cost = cost;
  last_->cost_known = true;
}

}  // namespace korvane
