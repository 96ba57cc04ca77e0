/*
 * Runs one emulated console a video frame at a time and keeps what the front end reads between
 * frames: picture, sound and copies of both memories. run_frame carries the front end's memory
 * edits into the machine, runs it, then copies the memories back out. Whatever replaces the
 * machine's memory, as reset and load_state do, must refresh the work RAM copy too, or the next
 * frame would write the old bytes back. A fatal error sets stopped_, and only reset or a loaded
 * state clears it.
 */
#include "libretro_core.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "korvane/fatal_error.h"
#include "korvane/startup_checks.h"

namespace korvane::libretro {

namespace {

constexpr std::array<std::uint8_t, 4> kStateTag{'K', 'V', 'L', 'R'};
constexpr std::uint32_t kStateVersion = 1;
// Tag at offset 0, version at 4, length at 8 and ROM hash at 12, 44 bytes in all; save_state and
// load_state use these offsets directly.
constexpr std::size_t kStateHeaderSize = 4 + 4 + 4 + 32;

void put_u32(std::uint8_t* to, std::uint32_t value) {
  // Lowest byte first whatever the host's byte order: 1 is stored as 01 00 00 00.
  for (int i = 0; i < 4; ++i) to[i] = static_cast<std::uint8_t>(value >> 8 * i);
}

std::uint32_t get_u32(const std::uint8_t* from) {
  return std::uint32_t{from[0]} | std::uint32_t{from[1]} << 8 | std::uint32_t{from[2]} << 16 |
         std::uint32_t{from[3]} << 24;
}

// Keeps the newest pair of eye images the machine hands over.
class LatestVideoFrame final : public Sink<VideoFrame> {
 public:
  void append(VideoFrame frame) override { frame_ = std::move(frame); }
  std::optional<VideoFrame>& frame() { return frame_; }

 private:
  std::optional<VideoFrame> frame_;
};

}  // namespace

std::unique_ptr<LibretroCore> LibretroCore::load(std::vector<std::uint8_t> bytes,
                                                 const std::string& name,
                                                 const CoreSettings& settings) {
  Rom rom = load_rom(std::move(bytes), name);
  check_header(rom);
  return std::make_unique<LibretroCore>(std::move(rom), settings);
}

std::unique_ptr<LibretroCore> LibretroCore::load(const std::string& path,
                                                 const CoreSettings& settings) {
  Rom rom = load_rom(path);
  check_header(rom);
  return std::make_unique<LibretroCore>(std::move(rom), settings);
}

LibretroCore::LibretroCore(Rom rom, const CoreSettings& settings)
    : machine_(std::make_unique<VirtualBoy>(std::move(rom), Sram())),
      settings_(settings),
      renderer_(settings.display),
      black_(std::size_t{picture_width()} * kHeight, 0) {
  // The copy must match the machine before the first run_frame, whose apply_changes writes each
  // differing byte into it.
  work_ram_.refresh(machine_->interconnect);
  rom_hash_ = rom_sha256(machine_->interconnect.rom());
}

bool LibretroCore::run_frame(const GamePad& pad) {
  audio_frames_.frames.clear();
  if (stopped_) {
    add_silence();
    return false;
  }
  Interconnect& interconnect = machine_->interconnect;
  // Left until the first frame because the front end fills the save RAM window after the game has
  // loaded.
  if (!save_ram_.started()) {
    save_ram_.start(interconnect.sram());
  }
  work_ram_.apply_changes(interconnect);
  interconnect.game_pad() = pad;

  LatestVideoFrame video;
  std::optional<VideoFrame>& image = video.frame();
  try {
    RunLimits limits;
    limits.cycles = kFrameCycles;
    limits.stop_after_frame = true;
    // A frame comes every kFrameCycles; the second run is only a guard.
    for (int run = 0; run < 2 && !image; ++run) {
      machine_->run(limits, video, audio_frames_);
    }
  } catch (const FatalError&) {
    // Later calls take the silent path above. The sound is cleared so that the previous frame's is
    // not played twice.
    stopped_ = true;
    audio_.clear();
    throw;
  }
  audio_.clear();
  for (const AudioFrame& frame : audio_frames_.frames) {
    audio_.push_back(frame.left);
    audio_.push_back(frame.right);
  }
  save_ram_.refresh(interconnect.sram());
  work_ram_.refresh(interconnect);
  // Sound and memories are already up to date here, even when no picture came.
  if (!image) return false;
  renderer_.render(*image);
  return true;
}

void LibretroCore::set_settings(const CoreSettings& settings) {
  settings_ = settings;
  renderer_.set_settings(settings.display);
  // Sized again because the width may have changed, and picture() must hold picture_width() words
  // for each row.
  black_.assign(std::size_t{picture_width()} * kHeight, 0);
}

std::span<const std::uint32_t> LibretroCore::picture() const {
  if (!renderer_.picture().words.empty()) return renderer_.picture().words;
  return black_;
}

unsigned LibretroCore::picture_width() const {
  return static_cast<unsigned>(korvane::picture_width(settings_.display));
}

void LibretroCore::add_silence() {
  // Takes the difference of two running totals so that the rounding never adds up. At 480 cycles a
  // sample, 400,000 cycles are 833.3 samples, and successive frames get 833, 833 and 834.
  const std::uint64_t before = silent_cycles_ / Vsu::kSamplePeriod;
  silent_cycles_ += kFrameCycles;
  audio_.assign(2 * (silent_cycles_ / Vsu::kSamplePeriod - before), 0);
}

void LibretroCore::reset() {
  const Rom& rom = machine_->interconnect.rom();
  // The ROM is copied while the old machine still owns it; `rom` refers into that machine and
  // dangles once machine_ is replaced.
  Rom copy = Rom::from_bytes(std::vector<std::uint8_t>(rom.data(), rom.data() + rom.size()));
  auto next =
      std::make_unique<VirtualBoy>(std::move(copy), std::move(machine_->interconnect.sram()));
  machine_ = std::move(next);
  stopped_ = false;
  work_ram_.refresh(machine_->interconnect);
}

std::size_t LibretroCore::state_size() {
  machine_state_.clear();
  write_machine_state(*machine_, machine_state_);
  const std::size_t size = kStateHeaderSize + machine_state_.size();
  // Rounds up to a whole number of grains: 70,000 bytes become 131,072.
  return (size + kStateGrain - 1) / kStateGrain * kStateGrain;
}

bool LibretroCore::save_state(std::span<std::uint8_t> out) {
  machine_state_.clear();
  write_machine_state(*machine_, machine_state_);
  // Compares the size without padding, and before anything is written, so a refused buffer stays
  // untouched.
  if (out.size() < kStateHeaderSize + machine_state_.size()) return false;
  std::copy(kStateTag.begin(), kStateTag.end(), out.begin());
  put_u32(out.data() + 4, kStateVersion);
  put_u32(out.data() + 8, static_cast<std::uint32_t>(machine_state_.size()));
  std::copy(rom_hash_.begin(), rom_hash_.end(), out.begin() + 12);
  std::copy(machine_state_.begin(), machine_state_.end(), out.begin() + kStateHeaderSize);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kStateHeaderSize + machine_state_.size()),
            out.end(), std::uint8_t{0});
  return true;
}

void LibretroCore::load_state(std::span<const std::uint8_t> state) {
  // The size is tested first, which keeps the header reads below in bounds and the later
  // subtraction from wrapping. Each check comes before the machine is touched.
  if (state.size() < kStateHeaderSize ||
      !std::equal(kStateTag.begin(), kStateTag.end(), state.begin())) {
    throw SnapshotError("the state is not a Korvane state");
  }
  if (get_u32(state.data() + 4) != kStateVersion) {
    throw SnapshotError("the state is of another format version");
  }
  const std::uint32_t length = get_u32(state.data() + 8);
  if (length > state.size() - kStateHeaderSize) throw SnapshotError("the state is truncated");
  if (!std::equal(rom_hash_.begin(), rom_hash_.end(), state.begin() + 12)) {
    throw SnapshotError("the state belongs to another ROM");
  }
  // The stored length cuts off the zero padding.
  read_machine_state(*machine_, state.subspan(kStateHeaderSize, length));
  stopped_ = false;
  save_ram_.restore(machine_->interconnect.sram());
  work_ram_.refresh(machine_->interconnect);
}

std::size_t LibretroCore::save_ram_size() const {
  return stopped_ ? 0 : save_ram_.size(machine_->interconnect.sram());
}

}  // namespace korvane::libretro
