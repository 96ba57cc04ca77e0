#include "rewind.h"

#include <zstd.h>

#include <cstring>
#include <stdexcept>

#include "korvane/snapshot.h"

namespace korvane {

namespace {

// zstd's fast levels: recording happens every frame and must stay cheap.
constexpr int kCompressionLevel = -3;
// Differences up to this size, a frame in which a few dozen blocks changed, are kept as they
// are: compressing them would save little memory, at a cost of its own every frame.
constexpr std::size_t kLargestKeptAsIs = 2048;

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
    : max_frames_(max_frames), max_bytes_(max_bytes), contexts_(std::make_unique<Contexts>()) {}

RewindHistory::~RewindHistory() = default;

void RewindHistory::record(VirtualBoy& machine) {
  if (newest_.empty()) {
    write_machine_state(machine, newest_);
    return;
  }
  update_machine_state(machine, newest_, changes_);
  Difference difference;
  difference.old_size = changes_.old_size;
  if (changes_.blocks.size() <= kLargestKeptAsIs) {
    difference.compressed = false;
    keep(difference, changes_.blocks.data(), changes_.blocks.size());
  } else {
    // Compressed into a buffer kept from frame to frame, then copied into one of its own size.
    const std::size_t bound = ZSTD_compressBound(changes_.blocks.size());
    if (compressed_.size() < bound) compressed_.resize(bound);
    const std::size_t compressed =
        ZSTD_compressCCtx(contexts_->compress, compressed_.data(), compressed_.size(),
                          changes_.blocks.data(), changes_.blocks.size(), kCompressionLevel);
    if (ZSTD_isError(compressed)) throw std::runtime_error(ZSTD_getErrorName(compressed));
    keep(difference, compressed_.data(), compressed);
  }
  bytes_ += difference.bytes.capacity();
  differences_.push_back(std::move(difference));
  while (!differences_.empty() && (differences_.size() > max_frames_ || bytes() > max_bytes_)) {
    bytes_ -= differences_.front().bytes.capacity();
    spare_ = std::move(differences_.front().bytes);
    differences_.pop_front();
  }
}

void RewindHistory::keep(Difference& difference, const std::uint8_t* bytes, std::size_t size) {
  // The room of the difference dropped last, unless it would hold far more than needed: a
  // full history then records without allocating.
  constexpr std::size_t kSlack = 4096;
  if (spare_.capacity() >= size && spare_.capacity() <= 2 * size + kSlack) {
    difference.bytes.swap(spare_);
  }
  difference.bytes.assign(bytes, bytes + size);
}

bool RewindHistory::step_back(VirtualBoy& machine) {
  if (differences_.empty()) return false;
  const Difference& difference = differences_.back();
  if (difference.compressed) {
    const unsigned long long size =
        ZSTD_getFrameContentSize(difference.bytes.data(), difference.bytes.size());
    blocks_.resize(static_cast<std::size_t>(size));
    ZSTD_decompressDCtx(contexts_->decompress, blocks_.data(), blocks_.size(),
                        difference.bytes.data(), difference.bytes.size());
    StateChanges::undo(newest_, difference.old_size, blocks_);
  } else {
    StateChanges::undo(newest_, difference.old_size, difference.bytes);
  }
  // The newest state is no longer what the machine was last written from.
  changes_.vram_mark = 0;
  bytes_ -= difference.bytes.capacity();
  spare_ = std::move(differences_.back().bytes);
  differences_.pop_back();
  read_machine_state(machine, newest_);
  return true;
}

}  // namespace korvane
