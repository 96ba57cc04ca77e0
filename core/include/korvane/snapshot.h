#pragma once

#include <array>
#include <bit>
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

// Which parts of an earlier state a StateWriter that writes over it changed: each 64-byte
// block of the earlier state, as it was, the first time a write changed it. With these the
// earlier state can be made again from the later one (see StateChanges::undo). One StateChanges
// belongs to one state buffer: it also remembers, from one writing over that buffer to the
// next, which parts of the machine are known to be unchanged since the last one.
struct StateChanges {
  static constexpr std::size_t kBlock = 64;
  // The earlier state's length.
  std::size_t old_size = 0;
  // For each changed block in increasing order: its number (4 bytes) and its old bytes (64,
  // or fewer for the last block of the earlier state).
  std::vector<std::uint8_t> blocks;
  // The blocks saved so far, one bit each.
  std::vector<std::uint64_t> saved;
  // The VIP's mark (see Vip::save_state) as of the last writing over this state and where in
  // the state its VRAM begins: while the VIP still carries the mark, the parts of VRAM it has
  // noted no change in are as the state holds them.
  std::uint64_t vram_mark = 0;
  std::size_t vram_at = 0;

  // Turns the later state back into the earlier one, given `blocks` as written.
  static void undo(std::vector<std::uint8_t>& state, std::size_t old_size,
                   std::span<const std::uint8_t> blocks);
};

// Writes the fields of a piece of state to a byte buffer, little-endian, in sections that
// carry a four-letter tag and their length. It either appends to the buffer or writes over an
// earlier state of the same layout, noting in a StateChanges what it changed; writing over
// compares instead of copying where nothing changed, and gathers small fields into runs so
// that a run that kept its value costs one comparison.
class StateWriter {
 public:
  explicit StateWriter(std::vector<std::uint8_t>& out) : out_(out), at_(out.size()) {}
  StateWriter(std::vector<std::uint8_t>& out, StateChanges& changes);

  // Inlined everywhere: a section is mostly calls of these.
  [[gnu::always_inline]] void u8(std::uint8_t value) { put<1>(value); }
  [[gnu::always_inline]] void u16(std::uint16_t value) { put<2>(value); }
  [[gnu::always_inline]] void u32(std::uint32_t value) { put<4>(value); }
  [[gnu::always_inline]] void u64(std::uint64_t value) { put<8>(value); }
  [[gnu::always_inline]] void boolean(bool value) { put<1>(value ? 1 : 0); }
  void bytes(const void* data, std::size_t size) {
    if (changes_ != nullptr && size <= kSmall && staged_ + size <= kStage) {
      std::memcpy(stage_.data() + staged_, data, size);
      staged_ += size;
      return;
    }
    flush();
    write_at(at_, static_cast<const std::uint8_t*>(data), size);
    at_ += size;
  }
  template <typename T, std::size_t N>
  void array(const std::array<T, N>& values) {
    static_assert(sizeof(T) == 1);
    bytes(values.data(), N);
  }

  // A value's low kSize bytes as the writer lays them out, least significant first, for
  // callers that lay out a run of fields themselves and write it with bytes().
  template <int kSize>
  static void store(std::uint8_t* to, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(to, &value, kSize);
    } else {
      for (int i = 0; i < kSize; ++i) to[i] = static_cast<std::uint8_t>(value >> 8 * i);
    }
  }

  // Writing over: the caller knows that the next `size` bytes of the earlier state already
  // hold what it would write, so they are passed over.
  void unchanged(std::size_t size) {
    flush();
    at_ += size;
  }
  // What the writer notes its changes in when it writes over an earlier state, else null.
  StateChanges* changes() const { return changes_; }

  // Starts a section; returns what end_section needs to fill in its length.
  std::size_t begin_section(const char (&tag)[5]) {
    bytes(tag, 4);
    flush();
    // The length is written once known.
    if (at_ + 4 > out_.size()) out_.resize(at_ + 4);
    at_ += 4;
    return at_;
  }
  void end_section(std::size_t start) {
    flush();
    const auto length = static_cast<std::uint32_t>(at_ - start);
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> 8 * i);
    write_at(start - 4, bytes, 4);
  }
  // Ends the writing: a state written over a longer one is cut to its own length. Writing
  // over needs it; appending has nothing left to do.
  void finish();

 private:
  // Small fields written over an earlier state wait in the stage and are compared with it
  // a run at a time.
  static constexpr std::size_t kStage = 512;
  static constexpr std::size_t kSmall = 64;

  template <int kSize>
  [[gnu::always_inline]] void put(std::uint64_t value) {
    std::uint8_t* to;
    if (changes_ != nullptr) {
      if (staged_ + kSize > kStage) flush();
      to = stage_.data() + staged_;
      staged_ += kSize;
    } else {
      if (at_ + kSize > out_.size()) out_.resize(at_ + kSize);
      to = out_.data() + at_;
      at_ += kSize;
    }
    store<kSize>(to, value);
  }
  void flush() {
    if (staged_ == 0) return;
    write_at(at_, stage_.data(), staged_);
    at_ += staged_;
    staged_ = 0;
  }
  void write_at(std::size_t at, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    if (changes_ == nullptr || at >= changes_->old_size) {
      if (at + size > out_.size()) out_.resize(at + size);
      std::memcpy(out_.data() + at, data, size);
    } else {
      write_over(at, data, size);
    }
  }
  void write_over(std::size_t at, const std::uint8_t* data, std::size_t size);
  void save_block(std::size_t block);

  std::vector<std::uint8_t>& out_;
  StateChanges* changes_ = nullptr;
  // Where the next byte goes, once the staged ones are written.
  std::size_t at_;
  std::size_t staged_ = 0;
  std::array<std::uint8_t, kStage> stage_;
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
  void bytes(void* to, std::size_t size) {
    const std::span<const std::uint8_t> from = take(size);
    if (size != 0) std::memcpy(to, from.data(), size);
  }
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
  bool at_end() const { return at_ == data_.size(); }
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
// The same over an earlier state in `state`, noting in `changes` what changed, so that the
// earlier state can be made again (see StateChanges::undo). Cheap where little changed.
void update_machine_state(VirtualBoy& machine, std::vector<std::uint8_t>& state,
                          StateChanges& changes);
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
