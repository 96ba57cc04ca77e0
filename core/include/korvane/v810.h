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
class VirtualBoy;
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

// The data access of one instruction, as the machine records it while it checks a loop.
struct LoopAccess {
  std::uint32_t address = 0;    // as accessed: halfwords and words rounded down
  std::uint32_t value = 0;      // read (before extension) or written (cut to the size)
  std::uint32_t old_value = 0;  // a write that changes work RAM: what it held before
  std::uint8_t size = 0;        // 1, 2 or 4; 0 for an instruction without data access
  bool store = false;
  bool silent = false;  // a store that changed nothing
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
    const std::uint32_t cycles = execute<false>(bus);
    return {cycles, (attention_ & kWatchpointHit) != 0};
  }
  // Offers an interrupt; it is accepted or refused on the spot.
  void request_interrupt(std::uint16_t code);
  bool check_watchpoints(std::uint32_t address) const {
    return !watchpoints_.empty() && watchpoints_.count(address);
  }

  std::uint32_t pc() const { return pc_; }
  std::uint32_t reg(unsigned index) const { return regs_[index & 31]; }
  std::uint32_t psw() const { return psw_.pack(); }  // the packed PSW word
  const Psw& psw_flags() const { return psw_; }
  std::uint32_t eipc() const { return eipc_; }
  std::uint32_t eipsw() const { return eipsw_; }
  std::uint32_t fepc() const { return fepc_; }
  std::uint32_t fepsw() const { return fepsw_; }
  std::uint16_t ecr() const { return ecr_; }
  bool halted() const { return halted_; }

  bool cache_enable() const { return cache_enable_; }
  std::uint64_t cache_hits() const { return cache_hits_; }
  std::uint64_t cache_misses() const { return cache_misses_; }
  const std::array<CacheEntry, kCacheEntries>& cache_entries() const { return cache_; }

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

  // The processor's state for snapshots (defined in machine_state.cpp): registers, PSW,
  // system registers, halt and the cache model. The watchpoints are the debugger's and stay;
  // what the loop checker remembers is forgotten on load, which its exactness makes safe.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  // The machine drives the CPU through execute() and the attention bits, and skips idle
  // loops with the loop state below.
  friend class VirtualBoy;

  // Bits of attention_, which execute() sets and only its caller clears.
  static constexpr std::uint8_t kWatchpointHit = 1;   // a load or store touched a watchpoint
  static constexpr std::uint8_t kLoopHead = 2;        // a backward jump reached loop_head_ again
  static constexpr std::uint8_t kHaltedStep = 4;      // the step idled on a HALT
  static constexpr std::uint8_t kNotIdle = 8;         // with kCheckIdle: the step did more than
                                                      // read registers and stable memory
  static constexpr std::uint8_t kDeviceEvent = 16;    // set by the machine: a device had an event
  static constexpr std::uint8_t kHalt = 32;           // the step executed a HALT
  static constexpr std::uint8_t kCountingWrite = 64;  // with kCheckIdle: the step changed work
                                                      // RAM (and did nothing else kNotIdle)
  // Taken backward branches or jumps to the same target in a row before the loop there is
  // examined.
  static constexpr std::int32_t kLoopArrivalsBeforeCheck = 3;

  // What a pass of an idle loop must leave as it found it, besides memory.
  struct LoopState {
    std::array<std::uint32_t, 32> regs;
    Psw psw;
    friend bool operator==(const LoopState&, const LoopState&) = default;
  };
  LoopState loop_state() const { return {regs_, psw_}; }

  // One instruction (or one idle cycle while halted); returns its cycles. With kCheckIdle
  // every step that could change anything but registers, flags and work RAM, or that reads
  // memory which may change without a device event, sets kNotIdle; one that changes work RAM
  // sets kCountingWrite; and the step's data access is left in checked_access_. Defined in
  // v810_execute.h.
  template <bool kCheckIdle, typename Bus>
  std::uint32_t execute(Bus& bus);
  // The same as execute() for a CPU that is not halted; sets `attention` when the step may
  // have set attention bits (it is false on every path that cannot, so that a caller which
  // inlines the step tests nothing there).
  template <bool kCheckIdle, typename Bus>
  std::uint32_t execute_instruction(Bus& bus, bool& attention);
  // The instruction at `pc` once its first halfword is fetched; with kPrefetched the second
  // halfword is in the upper half of `halfwords` already.
  template <bool kCheckIdle, bool kPrefetched, typename Bus>
  std::uint32_t execute_fetched(Bus& bus, std::uint32_t pc, std::uint32_t halfwords,
                                bool& attention);
  // Loops are recognised by their heads, the targets of backward branches and jumps. A few
  // heads are remembered at once, since a pass through a loop that calls a subroutine makes
  // several backward jumps.
  struct LoopHead {
    std::uint32_t address = 0xFFFFFFFF;
    std::int32_t arrivals = 0;
    std::int32_t backoff = kLoopArrivalsBeforeCheck;
  };
  static constexpr std::size_t kLoopHeads = 16;
  // The entry of the head at `address`, or the one it is to take over. A multiplicative hash
  // picks a pair of entries, so that heads a few instructions apart rarely share one, and two
  // heads of one loop that do are both kept rather than taking each other's place (and
  // backoff) at every pass. Of the pair, the entry whose head was rejected least gives way.
  LoopHead& loop_head_entry(std::uint32_t address) {
    LoopHead* const pair = &loop_heads_[((address * 0x9E3779B1u) >> 29) * 2];
    if (pair[0].address == address) return pair[0];
    if (pair[1].address == address) return pair[1];
    return pair[0].backoff <= pair[1].backoff ? pair[0] : pair[1];
  }
  void note_backward_branch(std::uint32_t target) {
    LoopHead& head = loop_head_entry(target);
    if (head.address != target) {
      head = {target, 0, kLoopArrivalsBeforeCheck};
    } else if (++head.arrivals >= kLoopArrivalsBeforeCheck) {
      loop_head_ = target;
      attention_ |= kLoopHead;
    }
  }
  // The loop at loop_head_ is looked at again after a few more arrivals...
  void revisit_loop() {
    LoopHead& head = loop_head_entry(loop_head_);
    head.arrivals = 0;
    head.backoff = kLoopArrivalsBeforeCheck;
  }
  // ...or, when it did not qualify, only after more and more of them.
  void reject_loop() {
    LoopHead& head = loop_head_entry(loop_head_);
    head.arrivals = -head.backoff;
    if (head.backoff < 4096) head.backoff *= 2;
  }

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
  template <typename Bus>
  void execute_bit_string(Bus& bus, BitStringOp op);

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

  WatchpointSet watchpoints_;
  WatchAccess watch_access_;

  std::uint8_t attention_ = 0;
  LoopAccess checked_access_;    // with kCheckIdle: the last step's data access
  std::uint32_t loop_head_ = 0;  // the head whose arrivals set kLoopHead last
  std::array<LoopHead, kLoopHeads> loop_heads_{};
};

}  // namespace korvane
