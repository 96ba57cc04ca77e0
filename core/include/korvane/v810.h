#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

namespace korvane {

class Interconnect;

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

// The NEC V810 processor: registers, PSW, exceptions and interrupts, the
// instruction-cache model and the watchpoint set.
class V810 {
 public:
  static constexpr std::size_t kCacheEntries = 128;

  V810();

  // Executes one instruction (or idles one cycle while halted).
  StepResult step(Interconnect& interconnect);
  // Offers an interrupt; it is accepted or refused on the spot.
  void request_interrupt(std::uint16_t code);
  bool check_watchpoints(std::uint32_t address) const;

  std::uint32_t pc() const;
  std::uint32_t reg(unsigned index) const;
  std::uint32_t psw() const;  // the packed PSW word
  std::uint32_t eipc() const;
  std::uint32_t eipsw() const;
  std::uint32_t fepc() const;
  std::uint32_t fepsw() const;
  std::uint16_t ecr() const;
  bool halted() const;

  bool cache_enable() const;
  std::uint64_t cache_hits() const;
  std::uint64_t cache_misses() const;
  const std::array<CacheEntry, kCacheEntries>& cache_entries() const;

  std::set<std::uint32_t>& watchpoints();
  const std::set<std::uint32_t>& watchpoints() const;

  // For tests and tools.
  void set_pc(std::uint32_t value);
  void set_reg(unsigned index, std::uint32_t value);  // writes to r0 are discarded
  void set_psw(std::uint32_t word);                   // unpacks like "ldsr psw"

 private:
  // (private members are the implementer's; the public interface above is the contract)
};

}  // namespace korvane
