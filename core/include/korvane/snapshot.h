#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class VirtualBoy;
class Rom;

// Why a snapshot was refused. what() is a short phrase for a one-line report, such as
// "the state is truncated" or "the state belongs to another ROM". Loading that fails this way
// leaves the machine exactly as it was.
class SnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Sha256 = std::array<std::uint8_t, 32>;

// Appends the fields of a piece of state to a byte buffer, little-endian, in sections that
// carry a four-letter tag and their length.
class StateWriter {
 public:
  explicit StateWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t value) { out_.push_back(value); }
  void u16(std::uint16_t value) { put(value, 2); }
  void u32(std::uint32_t value) { put(value, 4); }
  void u64(std::uint64_t value) { put(value, 8); }
  void boolean(bool value) { out_.push_back(value ? 1 : 0); }
  void bytes(const void* data, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), from, from + size);
  }
  template <typename T, std::size_t N>
  void array(const std::array<T, N>& values) {
    static_assert(sizeof(T) == 1);
    bytes(values.data(), N);
  }

  // Starts a section; returns what end_section needs to fill in its length.
  std::size_t begin_section(const char (&tag)[5]) {
    bytes(tag, 4);
    u32(0);
    return out_.size();
  }
  void end_section(std::size_t start) {
    const auto length = static_cast<std::uint32_t>(out_.size() - start);
    for (int i = 0; i < 4; ++i) out_[start - 4 + i] = static_cast<std::uint8_t>(length >> 8 * i);
  }

 private:
  void put(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out_.push_back(static_cast<std::uint8_t>(value >> 8 * i));
  }
  std::vector<std::uint8_t>& out_;
};

// Reads what a StateWriter wrote. Running out of bytes, a wrong section tag and a value out
// of its range all throw SnapshotError.
class StateReader {
 public:
  explicit StateReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
  std::uint64_t u64() { return get(8); }
  bool boolean() { return below(u8(), 2) != 0; }
  void bytes(void* to, std::size_t size) { std::memcpy(to, take(size).data(), size); }
  template <typename T, std::size_t N>
  void array(std::array<T, N>& values) {
    static_assert(sizeof(T) == 1);
    bytes(values.data(), N);
  }
  std::span<const std::uint8_t> take(std::size_t size) {
    if (size > data_.size() - at_) corrupt();
    const std::span<const std::uint8_t> part = data_.subspan(at_, size);
    at_ += size;
    return part;
  }
  // A value that must be below `limit`.
  template <typename T>
  T below(T value, std::uint64_t limit) {
    if (value >= limit) corrupt();
    return value;
  }

  // The next section, which must carry `tag`, as a reader of its own.
  StateReader section(const char (&tag)[5]) {
    if (std::memcmp(take(4).data(), tag, 4) != 0) corrupt();
    return StateReader(take(u32()));
  }
  // Every byte must have been read.
  void finish() const {
    if (at_ != data_.size()) corrupt();
  }
  [[noreturn]] static void corrupt() { throw SnapshotError("the state is corrupt"); }

 private:
  std::uint64_t get(int size) {
    const std::span<const std::uint8_t> part = take(static_cast<std::size_t>(size));
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint64_t{part[i]} << 8 * i;
    return value;
  }
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// The machine's whole state, uncompressed and without a header: what a snapshot holds,
// for callers that keep many of them (rewind) or wrap them themselves. The devices are
// brought up to date with the CPU first, which changes nothing they will do.
void write_machine_state(VirtualBoy& machine, std::vector<std::uint8_t>& out);
// Restores what write_machine_state wrote, for a machine built from the same ROM; on a
// SnapshotError the machine is left as it was. The watchpoints stay as they are.
void read_machine_state(VirtualBoy& machine, std::span<const std::uint8_t> state);

// The state file: a header (magic, format version, the ROM's SHA-256, the Korvane version)
// and the machine state compressed with zstd. `extra` is carried along for the caller (the
// front end keeps its run-loop position there) and handed back by load_snapshot.
inline constexpr std::uint32_t kSnapshotFormatVersion = 1;
std::vector<std::uint8_t> save_snapshot(VirtualBoy& machine,
                                        std::span<const std::uint8_t> extra = {});
// Refuses, with SnapshotError and the machine untouched, a snapshot that is empty, truncated,
// corrupt, of another format version or of another ROM.
std::vector<std::uint8_t> load_snapshot(VirtualBoy& machine, std::span<const std::uint8_t> data);

// SHA-256 of a byte run, and of a ROM image.
Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 rom_sha256(const Rom& rom);

}  // namespace korvane
