/*
 * Turns a machine's state into bytes and back. The plain form is the CPU's part followed by the
 * bus's: write_machine_state makes it and read_machine_state takes it. save_snapshot puts that
 * form, after a readable header, into a compressed frame, and load_snapshot checks the header, the
 * frame and the header's copy before the state reaches the machine. update_machine_state instead
 * rewrites an earlier plain state in place and keeps the old bytes of the blocks it changes in a
 * StateChanges, from which StateChanges::undo rebuilds the earlier state.
 */
#include "korvane/snapshot.h"

#include <nettle/sha2.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <string_view>

#include "korvane/rom.h"
#include "korvane/virtual_boy.h"

namespace korvane {

namespace {

// The file: magic, format version, the ROM's SHA-256, the Korvane version (a length byte and
// the text), then one zstd frame with a checksum of its content. The content repeats the
// header, so that a damaged header byte is caught too, then carries the caller's extra bytes
// (a length and the bytes) and the machine state.
constexpr std::string_view kMagic = "KORVSTAT";
// The offsets come to 8 for the format version, 12 for the hash and 44 for the length byte, with
// the version text from 45 on.
constexpr std::size_t kVersionAt = kMagic.size();
constexpr std::size_t kRomHashAt = kVersionAt + 4;
constexpr std::size_t kKorvaneVersionAt = kRomHashAt + 32;
constexpr int kCompressionLevel = 3;
// Far more than any machine state; a frame claiming more is not ours.
constexpr unsigned long long kMaxContentSize = 64ull << 20;

[[noreturn]] void truncated() {
  throw SnapshotError("the state is truncated");
}

// Built byte by byte, so the host's byte order and the alignment of `bytes` do not matter. The top
// byte is widened first because as an int it would be shifted into the sign bit.
std::uint32_t le32(const std::uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::vector<std::uint8_t> make_header(const VirtualBoy& machine) {
  std::vector<std::uint8_t> header;
  StateWriter out(header);
  out.bytes(kMagic.data(), kMagic.size());
  out.u32(kSnapshotFormatVersion);
  out.array(rom_sha256(machine.interconnect.rom()));
  constexpr std::string_view kVersion = KORVANE_VERSION;
  // The length has to fit the single byte written next.
  static_assert(kVersion.size() < 256);
  out.u8(static_cast<std::uint8_t>(kVersion.size()));
  out.bytes(kVersion.data(), kVersion.size());
  return header;
}

// Checks the header against the machine and returns its length.
std::size_t check_header(const VirtualBoy& machine, std::span<const std::uint8_t> data) {
  if (data.empty()) throw SnapshotError("the state file is empty");
  // A file shorter than the magic is compared as far as it goes: "KORV" passes here and is then
  // reported as truncated, while "ABCD" is not a Korvane state.
  const std::size_t magic_bytes = std::min(data.size(), kMagic.size());
  if (!std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(magic_bytes),
                  kMagic.begin())) {
    throw SnapshotError("not a Korvane state");
  }
  if (data.size() < kRomHashAt) truncated();
  // Judged before the hash and the text, so that a file of another format gets this message even
  // if its remaining header is laid out differently.
  const std::uint32_t version = le32(data.data() + kVersionAt);
  if (version != kSnapshotFormatVersion) {
    throw SnapshotError("the state has format version " + std::to_string(version) +
                        "; this Korvane reads version " + std::to_string(kSnapshotFormatVersion));
  }
  if (data.size() < kKorvaneVersionAt + 1) truncated();
  const Sha256 rom_hash = rom_sha256(machine.interconnect.rom());
  if (!std::equal(rom_hash.begin(), rom_hash.end(), data.begin() + kRomHashAt)) {
    throw SnapshotError("the state belongs to another ROM");
  }
  // A version text of 5 bytes gives 44 + 1 + 5 = 50. The text is not compared with this Korvane's,
  // so a state from another version with the same format is accepted.
  const std::size_t length = kKorvaneVersionAt + 1 + data[kKorvaneVersionAt];
  if (data.size() < length) truncated();
  return length;
}

}  // namespace

Sha256 sha256(std::span<const std::uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), bytes.data());
  Sha256 digest;
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

Sha256 rom_sha256(const Rom& rom) {
  return sha256({rom.data(), rom.size()});
}

// Starts writing over the earlier state from its first byte. `saved` has one bit per block,
// rounded up to whole words: with 64-byte blocks a word covers 4096 bytes, and a state of 10000
// bytes takes 3 words.
StateWriter::StateWriter(std::vector<std::uint8_t>& out, StateChanges& changes)
    : out_(out), changes_(&changes), at_(0) {
  changes.old_size = out.size();
  changes.blocks.clear();
  changes.saved.assign((out.size() + StateChanges::kBlock * 64 - 1) / (StateChanges::kBlock * 64),
                       0);
}

// Must run before the block is changed. Only the first call for a block makes a record, so the
// record holds the bytes from before the whole update, however often the block is written.
void StateWriter::save_block(std::size_t block) {
  std::uint64_t& word = changes_->saved[block / 64];
  const std::uint64_t bit = std::uint64_t{1} << block % 64;
  if ((word & bit) != 0) return;
  word |= bit;
  constexpr std::size_t kBlock = StateChanges::kBlock;
  const std::size_t start = block * kBlock;
  // The last block may be short: with an old size of 100, block 1 starts at 64 and has 36 bytes.
  // The block must start below the old size, or the subtraction wraps.
  const std::size_t length = std::min(kBlock, changes_->old_size - start);
  std::array<std::uint8_t, 4 + kBlock> record;
  // The record is the block number, lowest byte first, and then the old bytes. It has no length,
  // since undo derives that from the number and the old size.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(block >> 8 * i);
  // Same copy in both branches, but here the length is a constant, which lets the compiler expand
  // it in place.
  if (length == kBlock) {
    std::memcpy(record.data() + 4, out_.data() + start, kBlock);
  } else {
    std::memcpy(record.data() + 4, out_.data() + start, length);
  }
  changes_->blocks.insert(changes_->blocks.end(), record.begin(),
                          record.begin() + static_cast<std::ptrdiff_t>(4 + length));
}

namespace {

// Whether two 64-byte blocks hold the same bytes, sixteen at a time.
bool same_block(const std::uint8_t* a, const std::uint8_t* b) {
  using Lanes = std::uint64_t __attribute__((vector_size(16)));
  Lanes differ{};
  for (int i = 0; i < 4; ++i) {
    Lanes x;
    Lanes y;
    std::memcpy(&x, a + 16 * i, sizeof x);
    std::memcpy(&y, b + 16 * i, sizeof y);
    differ |= x ^ y;
  }
  return (differ[0] | differ[1]) == 0;
}

}  // namespace

void StateWriter::write_over(std::size_t at, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kBlock = StateChanges::kBlock;
  const std::size_t old_size = changes_->old_size;
  // `at` must not lie beyond the old size, or this subtraction wraps. Bytes past the old size need
  // no record, because undo cuts them off.
  const std::size_t overlap = std::min(size, old_size - at);
  // Most of a state stays as it was: it is compared a chunk at a time, and only a chunk that
  // differs a block at a time.
  constexpr std::size_t kChunk = 64 * kBlock;
  const std::size_t end = at + overlap;
  // Good only until the resize below, which may move the bytes; the tail therefore asks for data()
  // again.
  std::uint8_t* const state = out_.data();
  for (std::size_t chunk = at; chunk < end;) {
    const std::size_t chunk_end = std::min(end, (chunk / kChunk + 1) * kChunk);
    if (std::memcmp(state + chunk, data + (chunk - at), chunk_end - chunk) != 0) {
      for (std::size_t from = chunk; from < chunk_end;) {
        // Blocks are counted from the start of the state, not from `at`, to match save_block's
        // numbering. A write at 100 first handles 100 to 128, the rest of block 1.
        const std::size_t to = std::min(chunk_end, (from / kBlock + 1) * kBlock);
        const std::uint8_t* source = data + (from - at);
        // same_block reads 64 bytes whatever the length, so a partial block at either end goes to
        // memcmp.
        const bool same = to - from == kBlock ? same_block(state + from, source)
                                              : std::memcmp(state + from, source, to - from) == 0;
        if (!same) {
          save_block(from / kBlock);
          std::memcpy(state + from, source, to - from);
        }
        from = to;
      }
    }
    chunk = chunk_end;
  }
  if (size > overlap) {
    if (at + size > out_.size()) out_.resize(at + size);
    std::memcpy(out_.data() + old_size, data + overlap, size - overlap);
  }
}

// Ends a write by cutting the state to what was written. If it became shorter, the blocks being
// cut are saved first: ending at 100 with an old size of 200 saves blocks 1 to 3, skipping those
// already recorded.
void StateWriter::finish() {
  flush();
  if (changes_ != nullptr && at_ < changes_->old_size) {
    for (std::size_t block = at_ / StateChanges::kBlock;
         block * StateChanges::kBlock < changes_->old_size; ++block) {
      save_block(block);
    }
  }
  out_.resize(at_);
}

void StateChanges::undo(std::vector<std::uint8_t>& state, std::size_t old_size,
                        std::span<const std::uint8_t> blocks) {
  // Drops what the update appended, or makes room again for what it cut off; the records then fill
  // in the old bytes. Their order does not matter, as each block was recorded once.
  state.resize(old_size);
  StateReader in(blocks);
  while (!in.at_end()) {
    const std::size_t start = std::size_t{in.u32()} * kBlock;
    // Checked before the subtraction below, which would wrap for a block beyond the old size.
    if (start >= old_size) StateReader::corrupt();
    const std::size_t length = std::min(kBlock, old_size - start);
    in.bytes(state.data() + start, length);
  }
}

void write_machine_state(VirtualBoy& machine, std::vector<std::uint8_t>& out) {
  out.clear();
  StateWriter writer(out);
  machine.cpu.save_state(writer);
  machine.interconnect.save_state(writer);
  writer.finish();
}

// `state` must hold an earlier state of the same layout. Writing the parts in the same order as
// write_machine_state keeps unchanged fields at their offsets, so that few blocks differ.
void update_machine_state(VirtualBoy& machine, std::vector<std::uint8_t>& state,
                          StateChanges& changes) {
  StateWriter writer(state, changes);
  machine.cpu.save_state(writer);
  machine.interconnect.save_state(writer);
  writer.finish();
}

void read_machine_state(VirtualBoy& machine, std::span<const std::uint8_t> state) {
  StateReader in(state);
  // The CPU is loaded into a copy until the bus, which checks everything before it changes
  // anything, has taken its part.
  V810 cpu = machine.cpu;
  cpu.load_state(in);
  // A copy of the reader looks ahead at the bus section, leaving `in` at its start for load_state.
  StateReader bus = in;
  bus.section("BUS ");
  bus.finish();
  machine.interconnect.load_state(in);
  // Reached only if the bus took its part; an exception before this leaves the machine's CPU as it
  // was.
  machine.cpu = std::move(cpu);
  machine.forget_decoded_code();
}

std::vector<std::uint8_t> save_snapshot(VirtualBoy& machine, std::span<const std::uint8_t> extra) {
  std::vector<std::uint8_t> content = make_header(machine);
  std::vector<std::uint8_t> file = content;
  {
    StateWriter out(content);
    // load_snapshot refuses content above 64 MiB, so the extra bytes must leave room for the
    // header and the state within that.
    out.u32(static_cast<std::uint32_t>(extra.size()));
    out.bytes(extra.data(), extra.size());
  }
  std::vector<std::uint8_t> state;
  write_machine_state(machine, state);
  content.insert(content.end(), state.begin(), state.end());

  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kCompressionLevel);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  const std::size_t header = file.size();
  // The bound is zstd's worst case, so the output always fits; the excess is cut off after
  // compression.
  file.resize(header + ZSTD_compressBound(content.size()));
  const std::size_t compressed = ZSTD_compress2(context, file.data() + header, file.size() - header,
                                                content.data(), content.size());
  // Freed before the result is examined, so the throw below does not leak it.
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(compressed)) throw std::runtime_error(ZSTD_getErrorName(compressed));
  file.resize(header + compressed);
  return file;
}

std::vector<std::uint8_t> load_snapshot(VirtualBoy& machine, std::span<const std::uint8_t> data) {
  const std::size_t header = check_header(machine, data);
  const std::span<const std::uint8_t> frame = data.subspan(header);
  if (frame.empty()) truncated();
  // Finds where the frame ends without decompressing it. A wrong source size means that the data
  // stops before the frame does, which is reported as truncation and not as corruption.
  const std::size_t frame_size = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(frame_size)) {
    if (ZSTD_getErrorCode(frame_size) == ZSTD_error_srcSize_wrong) truncated();
    StateReader::corrupt();
  }
  if (frame_size != frame.size()) StateReader::corrupt();
  // The claimed size is checked before the buffer is allocated, so a damaged size field cannot
  // demand a huge one.
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
      size > kMaxContentSize) {
    StateReader::corrupt();
  }
  std::vector<std::uint8_t> content(static_cast<std::size_t>(size));
  const std::size_t decompressed =
      ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size());
  if (ZSTD_isError(decompressed) || decompressed != content.size()) StateReader::corrupt();

  StateReader in(content);
  const std::span<const std::uint8_t> header_copy = in.take(header);
  // This is what catches a damaged version text, which check_header compares with nothing.
  if (!std::equal(header_copy.begin(), header_copy.end(), data.begin())) StateReader::corrupt();
  const std::span<const std::uint8_t> extra = in.take(in.u32());
  // The state is all that remains: with 1000 bytes of content, a header of 50 and 10 extra bytes,
  // 1000 - 50 - 4 - 10 = 936.
  read_machine_state(machine, in.take(content.size() - header - 4 - extra.size()));
  // Copied out, because `extra` points into `content`, which ends with this call.
  return {extra.begin(), extra.end()};
}

}  // namespace korvane
