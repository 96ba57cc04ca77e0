#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "korvane/watchpoint_set.h"

namespace korvane {

class StateWriter;
class StateReader;

class Interconnect;
class BlockCache;
enum class BitStringOp : std::uint8_t;
enum class SubOp : std::uint8_t;
enum class Condition : std::uint8_t;
struct SystemRegister;

struct StepResult {
  std::uint32_t cycles = 0;
  bool watchpoint_hit = false;
};

// One line of the instruction-cache model.
struct CacheEntry {
  std::uint32_t tag = 0;
  std::uint32_t base_addr = 0;
  bool sb1_valid = false;
  bool sb2_valid = false;

  // "base_addr: 0x........, tag: 0x........, sb1 valid: true , sb2 valid: false"
  std::string to_string() const;
};

// The program status word kept as separate flags; the packed word is assembled only for
// STSR, exception entry and the debugger.
struct Psw {
  bool z = false;
  bool s = false;
  bool ov = false;
  bool cy = false;
  bool fpr = false;
  bool fud = false;
  bool fov = false;
  bool fzd = false;
  bool fiv = false;
  bool fro = false;
  bool id = false;
  bool ae = false;
  bool ep = false;
  bool np = false;
  std::uint32_t i = 0;

  friend bool operator==(const Psw&, const Psw&) = default;

  // I is shifted into bits 16 and up without masking.
  std::uint32_t pack() const;
  // Each flag from its bit, I from bits 19-16.
  static Psw unpack(std::uint32_t word);
};

// The NEC V810 processor: registers, PSW, exceptions and interrupts, the
// instruction-cache model and the watchpoint set.
class V810 {
 public:
  static constexpr std::size_t kCacheEntries = 128;

  V810();

  // Executes one instruction (or idles one cycle while halted).
  StepResult step(Interconnect& interconnect);
  // The same step against any bus offering the memory map's six access operations; it needs
  // the core's private header v810_execute.h, which defines the interpreter.
  template <typename Bus>
  StepResult step_on(Bus& bus) {
    attention_ = 0;
    const std::uint32_t cycles = execute(bus);
    return {cycles, (attention_ & kWatchpointHit) != 0};
  }

  // Bits of attention(): what a step did that its caller may want to look at. execute()
  // sets them and only its caller clears them.
  static constexpr std::uint8_t kWatchpointHit = 1;  // a load or store touched a watchpoint
  static constexpr std::uint8_t kJumpNoted = 2;      // the bus asked to hear of a backward jump
  static constexpr std::uint8_t kHaltedStep = 4;     // the step idled on a HALT
  static constexpr std::uint8_t kDeviceEvent = 16;   // raised by the machine: a device event
  static constexpr std::uint8_t kHalt = 32;          // the step executed a HALT
  static constexpr std::uint8_t kUnfinished = 128;   // the step left its instruction unfinished

  // One instruction (or one idle cycle while halted) against `bus`; returns its cycles. A
  // bus that offers note_backward_jump(target) hears of every jump or taken branch backward;
  // when it answers true, the step raises kJumpNoted. Defined in v810_execute.h.
  template <typename Bus>
  std::uint32_t execute(Bus& bus);
  // The same as execute() for a CPU that is not halted; sets `attention` when the step may
  // have raised attention bits (it is false on every path that cannot, so that a caller which
  // inlines the step tests nothing there).
  template <typename Bus>
  std::uint32_t execute_instruction(Bus& bus, bool& attention);
  std::uint8_t attention() const { return attention_; }
  std::uint8_t take_attention() {
    const std::uint8_t bits = attention_;
    attention_ = 0;
    return bits;
  }
  void raise_attention(std::uint8_t bits) { attention_ |= bits; }
  // Offers an interrupt; it is accepted or refused on the spot.
  void request_interrupt(std::uint16_t code);
  // Whether request_interrupt(code) would refuse it now.
  bool refuses_interrupt(std::uint16_t code) const {
    return psw_.np || psw_.ep || psw_.id || ((code >> 4) & 0xFu) < psw_.i;
  }
  bool check_watchpoints(std::uint32_t address) const {
    return !watchpoints_.empty() && watchpoints_.count(address);
  }

  std::uint32_t pc() const { return pc_; }
  std::uint32_t reg(unsigned index) const { return regs_[index & 31]; }
  const std::array<std::uint32_t, 32>& registers() const { return regs_; }
  std::uint32_t psw() const { return psw_.pack(); }  // the packed PSW word
  const Psw& psw_flags() const { return psw_; }
  std::uint32_t eipc() const { return eipc_; }
  std::uint32_t eipsw() const { return eipsw_; }
  std::uint32_t fepc() const { return fepc_; }
  std::uint32_t fepsw() const { return fepsw_; }
  std::uint16_t ecr() const { return ecr_; }
  bool halted() const { return halted_; }
  // A bit-string instruction is executed a slice of bits per step; until its last slice its
  // steps take no cycles (devices stand still, no interrupt is offered), the PC and the
  // registers stay as they were, and only the memory it has written so far shows progress.
  bool instruction_unfinished() const { return bit_string_.remaining != 0; }

  bool cache_enable() const { return cache_enable_; }
  std::uint64_t cache_hits() const { return cache_hits_; }
  std::uint64_t cache_misses() const { return cache_misses_; }
  const std::array<CacheEntry, kCacheEntries>& cache_entries() const { return cache_; }
  // A number that changes whenever an entry may have changed (see CacheEpoch): while it
  // stays, code that hit throughout hits throughout again.
  std::uint64_t cache_epoch() const { return cache_epoch_.value; }
  // Counts hits that steps not executed one by one would have made (skipped loop passes,
  // whose every fetch hits).
  void add_cache_hits(std::uint64_t hits) { cache_hits_ += hits; }
  // And misses, of skipped passes that miss alike from one to the next.
  void add_cache_misses(std::uint64_t misses) { cache_misses_ += misses; }

  WatchpointSet& watchpoints() { return watchpoints_; }
  const WatchpointSet& watchpoints() const { return watchpoints_; }
  // The access of the last step that reported a watchpoint hit.
  const WatchAccess& watch_access() const { return watch_access_; }

  // For tests and tools.
  void set_pc(std::uint32_t value) { pc_ = value; }
  void set_reg(unsigned index, std::uint32_t value) {  // writes to r0 are discarded
    write_reg(index & 31, value);
  }
  void set_psw(std::uint32_t word) { psw_ = Psw::unpack(word); }  // unpacks like "ldsr psw"
  // The most bits one step of a bit-string instruction processes (at least 1).
  static constexpr std::uint32_t kBitStringSlice = 1u << 16;
  void set_bit_string_slice(std::uint32_t bits) { bit_string_slice_ = bits < 1 ? 1 : bits; }

  // The processor's state for snapshots (defined in machine_state.cpp): registers, PSW,
  // system registers, halt and the cache model. The watchpoints are the debugger's and stay;
  // what the loop checker remembers is forgotten on load, which its exactness makes safe.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  // The decoded-block runner executes instructions on the registers directly.
  friend class BlockCache;

  // The instruction at `pc` once its first halfword is fetched; with kPrefetched the second
  // halfword is in the upper half of `halfwords` already.
  template <bool kPrefetched, typename Bus>
  std::uint32_t execute_fetched(Bus& bus, std::uint32_t pc, std::uint32_t halfwords,
                                bool& attention);

  void write_reg(unsigned index, std::uint32_t value) {
    regs_[index] = value;
    regs_[0] = 0;
  }

  bool condition_holds(Condition condition) const;
  std::uint32_t add_with_flags(std::uint32_t a, std::uint32_t b);
  std::uint32_t sub_with_flags(std::uint32_t a, std::uint32_t b);
  void set_logical_flags(std::uint32_t result);
  std::uint32_t shift_left(std::uint32_t value, std::uint32_t amount);
  std::uint32_t shift_right(std::uint32_t value, std::uint32_t amount);
  std::uint32_t shift_right_arithmetic(std::uint32_t value, std::uint32_t amount);
  void multiply(unsigned reg1, unsigned reg2, bool is_signed);
  // Returns false when the divisor is zero and the zero-division exception was entered.
  bool divide(unsigned reg1, unsigned reg2, bool is_signed);

  void enter_exception(std::uint16_t code);
  void load_system_register(SystemRegister reg, std::uint32_t value);
  std::uint32_t store_system_register(SystemRegister reg) const;
  void return_from_interrupt();

  // Executes a format VII instruction and returns its cycle count.
  std::uint32_t execute_extended(SubOp sub_op, unsigned reg1, unsigned reg2);
  // Begins a bit-string instruction and runs its first slice; false while bits remain.
  template <typename Bus>
  bool execute_bit_string(Bus& bus, BitStringOp op);
  // Runs the next slice of the bit-string instruction under way; false while bits remain.
  template <typename Bus>
  bool continue_bit_string(Bus& bus);
  // The step after an unfinished one: the next slice, and the instruction's end with it.
  template <typename Bus>
  std::uint32_t resume_bit_string(Bus& bus);

  void cache_lookup(std::uint32_t address);
  // The rest of a lookup that the valid-subblock copy did not answer as a hit.
  void cache_miss(std::uint32_t address);
  void write_chcw(std::uint32_t value);
  void update_valid_subblock_tags(std::uint32_t index) {
    const CacheEntry& entry = cache_[index];
    valid_subblock_tags_[2 * index] = entry.sb1_valid ? entry.tag : kNoTag;
    valid_subblock_tags_[2 * index + 1] = entry.sb2_valid ? entry.tag : kNoTag;
  }

  std::array<std::uint32_t, 32> regs_{};
  Psw psw_{};
  // Not next to r31: JAL writes both, and the compiler would pair the two stores in a vector
  // register at a cost to every other instruction.
  std::uint32_t pc_ = 0;
  std::uint32_t eipc_ = 0;
  std::uint32_t eipsw_ = 0;
  std::uint32_t fepc_ = 0;
  std::uint32_t fepsw_ = 0;
  std::uint16_t ecr_ = 0;
  bool halted_ = false;

  bool cache_enable_ = false;
  std::array<CacheEntry, kCacheEntries> cache_{};
  std::uint64_t cache_hits_ = 0;
  std::uint64_t cache_misses_ = 0;
  // For subblock s (entry s / 2, first or second half by s % 2): the entry's tag while the
  // subblock is valid, else kNoTag, which no address tag (22 bits) can equal. Kept in step
  // with cache_ so that a hit needs no further look at the entry.
  static constexpr std::uint32_t kNoTag = 0xFFFFFFFF;
  std::array<std::uint32_t, 2 * kCacheEntries> valid_subblock_tags_;
  // A number that changes whenever an entry of the model may have changed, and that no other
  // CPU object shares: a copy, an assignment or a state load takes a fresh one. A decoded
  // block found to hit throughout once needs no look at the entries while it stays the same.
  struct CacheEpoch {
    std::uint64_t value = fresh();
    CacheEpoch() = default;
    CacheEpoch(const CacheEpoch&) noexcept : value(fresh()) {}
    CacheEpoch& operator=(const CacheEpoch&) noexcept {
      value = fresh();
      return *this;
    }
    ~CacheEpoch() = default;
    // Spaced 2^32 apart, so that one object's changes do not reach another's numbers.
    static std::uint64_t fresh() noexcept;
  };
  CacheEpoch cache_epoch_;

  WatchpointSet watchpoints_;
  WatchAccess watch_access_;

  // The bit-string instruction under way (none while `remaining` is 0): its word addresses,
  // bit offsets and the bits still to do. Registers r26-r30 are written when it ends.
  struct BitStringProgress {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint32_t remaining = 0;
    std::uint32_t source_bit = 0;
    std::uint32_t destination_bit = 0;
    BitStringOp op{};
  };
  BitStringProgress bit_string_;
  std::uint32_t bit_string_slice_ = kBitStringSlice;

  std::uint8_t attention_ = 0;
};

}  // namespace korvane
