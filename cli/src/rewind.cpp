#include "rewind.h"

#include <zstd.h>

#include <cstring>
#include <stdexcept>

#include "korvane/snapshot.h"

namespace korvane {

namespace {

// Blocks compared between two states; a changed block is stored whole.
constexpr std::size_t kBlock = 64;
// zstd's fast levels: recording happens every frame and must stay cheap.
constexpr int kCompressionLevel = -3;

void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

std::uint32_t read32(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

bool blocks_equal(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t difference = 0;
  for (std::size_t i = 0; i < kBlock; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    difference |= x ^ y;
  }
  return difference == 0;
}

}  // namespace

struct RewindHistory::Contexts {
  ZSTD_CCtx* compress = ZSTD_createCCtx();
  ZSTD_DCtx* decompress = ZSTD_createDCtx();
  ~Contexts() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }
};

RewindHistory::RewindHistory(std::size_t max_frames, std::size_t max_bytes)
    : max_frames_(max_frames), max_bytes_(max_bytes), contexts_(new Contexts) {}

RewindHistory::~RewindHistory() {
  delete contexts_;
}

void RewindHistory::record(VirtualBoy& machine) {
  write_machine_state(machine, scratch_);
  if (newest_.empty()) {
    newest_.swap(scratch_);
    return;
  }
  Difference difference;
  changes_.clear();
  const std::uint8_t* source = newest_.data();
  std::size_t size = newest_.size();
  if (newest_.size() == scratch_.size()) {
    // Runs of changed blocks: the first block, the count, then the older bytes.
    const std::size_t blocks = newest_.size() / kBlock;
    for (std::size_t block = 0; block < blocks;) {
      if (blocks_equal(newest_.data() + block * kBlock, scratch_.data() + block * kBlock)) {
        ++block;
        continue;
      }
      std::size_t end = block + 1;
      while (end < blocks &&
             !blocks_equal(newest_.data() + end * kBlock, scratch_.data() + end * kBlock)) {
        ++end;
      }
      append32(changes_, static_cast<std::uint32_t>(block));
      append32(changes_, static_cast<std::uint32_t>(end - block));
      changes_.insert(changes_.end(), newest_.begin() + static_cast<long>(block * kBlock),
                      newest_.begin() + static_cast<long>(end * kBlock));
      block = end;
    }
    // The tail shorter than a block goes whole.
    changes_.insert(changes_.end(), newest_.begin() + static_cast<long>(blocks * kBlock),
                    newest_.end());
    source = changes_.data();
    size = changes_.size();
  } else {
    difference.whole = true;
  }
  difference.compressed.resize(ZSTD_compressBound(size));
  const std::size_t compressed =
      ZSTD_compressCCtx(contexts_->compress, difference.compressed.data(),
                        difference.compressed.size(), source, size, kCompressionLevel);
  if (ZSTD_isError(compressed)) throw std::runtime_error(ZSTD_getErrorName(compressed));
  difference.compressed.resize(compressed);
  difference.compressed.shrink_to_fit();
  bytes_ += difference.compressed.capacity();
  differences_.push_back(std::move(difference));
  newest_.swap(scratch_);
  while (!differences_.empty() && (differences_.size() > max_frames_ || bytes() > max_bytes_)) {
    drop_oldest();
  }
}

void RewindHistory::drop_oldest() {
  bytes_ -= differences_.front().compressed.capacity();
  differences_.pop_front();
}

bool RewindHistory::step_back(VirtualBoy& machine) {
  if (differences_.empty()) return false;
  const Difference& difference = differences_.back();
  const unsigned long long size =
      ZSTD_getFrameContentSize(difference.compressed.data(), difference.compressed.size());
  changes_.resize(static_cast<std::size_t>(size));
  ZSTD_decompressDCtx(contexts_->decompress, changes_.data(), changes_.size(),
                      difference.compressed.data(), difference.compressed.size());
  if (difference.whole) {
    newest_ = changes_;
  } else {
    const std::size_t blocks = newest_.size() / kBlock;
    std::size_t at = 0;
    while (changes_.size() - at > newest_.size() - blocks * kBlock) {
      const std::uint32_t first = read32(changes_.data() + at);
      const std::uint32_t count = read32(changes_.data() + at + 4);
      at += 8;
      std::memcpy(newest_.data() + std::size_t{first} * kBlock, changes_.data() + at,
                  std::size_t{count} * kBlock);
      at += std::size_t{count} * kBlock;
    }
    std::memcpy(newest_.data() + blocks * kBlock, changes_.data() + at, changes_.size() - at);
  }
  bytes_ -= difference.compressed.capacity();
  differences_.pop_back();
  read_machine_state(machine, newest_);
  return true;
}

}  // namespace korvane
