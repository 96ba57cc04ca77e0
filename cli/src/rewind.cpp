#include "rewind.h"

#include <zstd.h>

#include <cstring>
#include <stdexcept>

#include "korvane/snapshot.h"

namespace korvane {

namespace {

// zstd's fast levels: recording happens every frame and must stay cheap.
constexpr int kCompressionLevel = -3;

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
  // Compressed into a buffer kept from frame to frame, then copied into one of its own size.
  const std::size_t bound = ZSTD_compressBound(changes_.blocks.size());
  if (compressed_.size() < bound) compressed_.resize(bound);
  const std::size_t compressed =
      ZSTD_compressCCtx(contexts_->compress, compressed_.data(), compressed_.size(),
                        changes_.blocks.data(), changes_.blocks.size(), kCompressionLevel);
  if (ZSTD_isError(compressed)) throw std::runtime_error(ZSTD_getErrorName(compressed));
  Difference difference;
  difference.old_size = changes_.old_size;
  difference.compressed.assign(compressed_.begin(),
                               compressed_.begin() + static_cast<std::ptrdiff_t>(compressed));
  bytes_ += difference.compressed.capacity();
  differences_.push_back(std::move(difference));
  while (!differences_.empty() && (differences_.size() > max_frames_ || bytes() > max_bytes_)) {
    bytes_ -= differences_.front().compressed.capacity();
    differences_.pop_front();
  }
}

bool RewindHistory::step_back(VirtualBoy& machine) {
  if (differences_.empty()) return false;
  const Difference& difference = differences_.back();
  const unsigned long long size =
      ZSTD_getFrameContentSize(difference.compressed.data(), difference.compressed.size());
  blocks_.resize(static_cast<std::size_t>(size));
  ZSTD_decompressDCtx(contexts_->decompress, blocks_.data(), blocks_.size(),
                      difference.compressed.data(), difference.compressed.size());
  StateChanges::undo(newest_, difference.old_size, blocks_);
  // The newest state is no longer what the machine was last written from.
  changes_.frame_buffers_mark = 0;
  bytes_ -= difference.compressed.capacity();
  differences_.pop_back();
  read_machine_state(machine, newest_);
  return true;
}

}  // namespace korvane
