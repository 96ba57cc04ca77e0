#include "korvane/vip.h"

#include <algorithm>

namespace korvane {

Vip::Vip() {
  sort_objects_into_blocks();
}

std::uint16_t Vip::read_register(std::uint32_t offset) const {
  // Games poll the drawing status while they wait for a block or a frame to be drawn.
  if (offset == kXpstts) return xpstts();
  switch (offset) {
    case kIntpnd:
      return pending_;
    case kIntenb:
      return enabled_;
    case kDpstts:
      return dpstts();
    case kBrta:
      return brta_;
    case kBrtb:
      return brtb_;
    case kBrtc:
      return brtc_;
    case kFrmcyc:
      return static_cast<std::uint16_t>(frmcyc_);
    case kXpstts:
      return xpstts();
    case kSpt0:
    case kSpt0 + 2:
    case kSpt0 + 4:
    case kSpt0 + 6:
      return spt_[(offset - kSpt0) / 2];
    case kGplt0:
    case kGplt0 + 2:
    case kGplt0 + 4:
    case kGplt0 + 6:
      return gplt_[(offset - kGplt0) / 2];
    case kJplt0:
    case kJplt0 + 2:
    case kJplt0 + 4:
    case kJplt0 + 6:
      return jplt_[(offset - kJplt0) / 2];
    case kBkcol:
      return bkcol_;
    default:
      // INTCLR, DPCTRL, REST, XPCTRL and every offset without a register.
      return 0;
  }
}

void Vip::write_register(std::uint32_t offset, std::uint16_t value) {
  const auto low = static_cast<std::uint8_t>(value);
  switch (offset) {
    case kIntenb:
      enabled_ = value & kInterruptMask;
      break;
    case kIntclr:
      pending_ &= static_cast<std::uint16_t>(~(value & kInterruptMask));
      break;
    case kDpctrl:
      write_dpctrl(value);
      break;
    case kBrta:
      brta_ = low;
      break;
    case kBrtb:
      brtb_ = low;
      break;
    case kBrtc:
      brtc_ = low;
      break;
    case kFrmcyc:
      frmcyc_ = value;
      break;
    case kXpctrl:
      write_xpctrl(value);
      break;
    case kSpt0:
    case kSpt0 + 2:
    case kSpt0 + 4:
    case kSpt0 + 6:
      spt_[(offset - kSpt0) / 2] = value & 0x3FF;
      break;
    case kGplt0:
    case kGplt0 + 2:
    case kGplt0 + 4:
    case kGplt0 + 6:
      gplt_[(offset - kGplt0) / 2] = low;
      break;
    case kJplt0:
    case kJplt0 + 2:
    case kJplt0 + 4:
    case kJplt0 + 6:
      jplt_[(offset - kJplt0) / 2] = low;
      break;
    case kBkcol:
      bkcol_ = value & 3;
      break;
    default:
      // INTPND, DPSTTS, REST, XPSTTS and every offset without a register.
      break;
  }
}

void Vip::write_dpctrl(std::uint16_t value) {
  constexpr std::uint16_t kDisplayEvents = kLfbend | kRfbend | kGamestart | kFramestart;
  const bool disp = (value & 0x0002) != 0;
  synce_ = (value & 0x0200) != 0;
  if ((value & 0x0001) != 0) {
    display_state_ = DisplayState::Idle;
    pending_ &= static_cast<std::uint16_t>(~kDisplayEvents);
    enabled_ &= static_cast<std::uint16_t>(~kDisplayEvents);
  } else if (disp && !disp_) {
    display_state_ = DisplayState::Idle;
  }
  disp_ = disp;
}

void Vip::write_xpctrl(std::uint16_t value) {
  xpen_ = (value & 0x0002) != 0;
  sbcmp_ = (value >> 8) & 0x1F;
  if ((value & 0x0001) != 0) {
    drawing_ = false;
    pending_ &= static_cast<std::uint16_t>(~kXpend);
    enabled_ &= static_cast<std::uint16_t>(~kXpend);
  }
}

std::uint16_t Vip::dpstts() const {
  std::uint16_t value = 0x0140;  // bits 6 and 8 always read 1
  if (disp_) value |= 0x0002;
  if (display_state_ == DisplayState::Left) value |= drawing_target_ == 1 ? 0x0004 : 0x0010;
  if (display_state_ == DisplayState::Right) value |= drawing_target_ == 1 ? 0x0008 : 0x0020;
  if (phase_ <= 3) value |= 0x0080;
  if (synce_) value |= 0x0200;
  return value;
}

std::uint16_t Vip::xpstts() const {
  // Bit 2 while drawing into pair 0, bit 3 while drawing into pair 1.
  return static_cast<std::uint16_t>(sbcount_ << 8 | unsigned{xpen_} << 1 |
                                    unsigned{drawing_} << (2 + drawing_target_) |
                                    unsigned{sbout_} << 15);
}

void Vip::raise(std::uint16_t event) {
  pending_ |= event;
  if ((enabled_ & event) != 0) interrupt_raised_ = true;
}

// The frame clock has just completed a phase: enter the next one and act on it.
void Vip::frame_clock_phase(Sink<VideoFrame>& video_sink) {
  frame_counter_ = 0;
  phase_ = phase_ == kPhases - 1 ? 0 : phase_ + 1;
  switch (phase_) {
    case 0:
      raise(kFramestart);
      if (disp_) display_state_ = DisplayState::Idle;
      if (++game_frame_counter_ > frmcyc_) {
        game_frame_counter_ = 0;
        raise(kGamestart);
        if (xpen_) {
          drawing_target_ = 1 - drawing_target_;
          drawing_ = true;
          sbcount_ = 0;
          drawing_counter_ = 0;
        } else {
          // Nothing is drawn this game frame and the pairs stay where they are.
          raise(kXpend);
        }
      }
      break;
    case 1:
      emit_frame(video_sink);
      ++frames_emitted_;
      if (disp_ && synce_) display_state_ = DisplayState::Left;
      break;
    case 3:
      if (disp_ && display_state_ == DisplayState::Left) {
        display_state_ = DisplayState::Idle;
        raise(kLfbend);
      }
      break;
    case 5:
      if (disp_ && synce_) display_state_ = DisplayState::Right;
      break;
    case 7:
      if (disp_) {
        if (display_state_ == DisplayState::Right) raise(kRfbend);
        display_state_ = DisplayState::Idle;
      }
      break;
    default:
      break;
  }
}

// The drawing cycle counter has just expired: draw the current block and move on.
void Vip::drawing_clock_block() {
  drawing_counter_ = 0;
  if (sbcount_ > kBlocks - 1) return;
  draw_block(sbcount_);
  if (sbcount_ == sbcmp_) {
    sbout_ = true;
    sbout_counter_ = 0;
    raise(kSbhit);
  }
  if (sbcount_ < kBlocks - 1) {
    ++sbcount_;
  } else {
    drawing_ = false;
    raise(kXpend);
  }
}

std::uint32_t Vip::cycles_to_noticeable_event() const {
  std::uint32_t cycles = kPhaseCycles - frame_counter_;
  for (std::uint32_t phase = (phase_ + 1) % kPhases;; phase = (phase + 1) % kPhases) {
    if (phase == 0 || phase == 1 || (phase == 3 && (enabled_ & kLfbend) != 0) ||
        (phase == 7 && (enabled_ & kRfbend) != 0)) {
      break;
    }
    cycles += kPhaseCycles;
  }
  if (drawing_) {
    // Block SBCOUNT is drawn first, in this many cycles, and the rest every kBlockCycles.
    const std::uint32_t to_block = kBlockCycles - drawing_counter_;
    if ((enabled_ & kSbhit) != 0 && sbcmp_ >= sbcount_ && sbcmp_ < kBlocks) {
      cycles = std::min(cycles, to_block + (sbcmp_ - sbcount_) * kBlockCycles);
    }
    if ((enabled_ & kXpend) != 0) {
      cycles = std::min(cycles, to_block + (kBlocks - 1 - sbcount_) * kBlockCycles);
    }
  }
  return cycles;
}

bool Vip::cycle(Sink<VideoFrame>& video_sink) {
  interrupt_raised_ = false;
  if (++frame_counter_ == kPhaseCycles) frame_clock_phase(video_sink);
  if (drawing_) {
    if (++drawing_counter_ == kBlockCycles) drawing_clock_block();
    // Counts in the cycle that set it, and in the cycle in which block 27 ends drawing.
    if (sbout_ && ++sbout_counter_ == kSboutCycles) sbout_ = false;
  }
  return interrupt_raised_;
}

bool Vip::advance(std::uint32_t cycles, Sink<VideoFrame>& video_sink) {
  bool raised = false;
  while (cycles != 0) {
    // Cycles in which every counter only counts: none of them reaches its limit.
    const std::uint32_t quiet = std::min(cycles, cycles_to_event() - 1);
    advance_quietly(quiet);
    cycles -= quiet;
    if (cycles == 0) break;
    raised |= cycle(video_sink);
    --cycles;
  }
  return raised;
}

}  // namespace korvane
