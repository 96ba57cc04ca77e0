#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "korvane/sinks.h"

namespace korvane {

class StateWriter;
class StateReader;

// What the drawing keeps from block to block (vip_draw.cpp): the tiles it made of the map
// cells that affine worlds showed. A tile holds the colour index of each of the cell's 64
// pixels, row by row and in screen order (its flips applied), kClear for a transparent one,
// and it remembers the character rows and the palette it was made from, so that a later
// block only checks it against them instead of making it again.
struct AffineTileCache {
  static constexpr std::size_t kEntries = 256;
  static constexpr std::uint8_t kClear = 0x80;
  static std::size_t index(std::uint16_t cell) { return (cell ^ (cell >> 8)) & (kEntries - 1); }

  // 128 bytes, so that finding a tile by its index is one shift.
  struct alignas(128) Tile {
    std::uint64_t key = 0;  // block << 16 | cell: made or checked for that block; 0: none
    std::array<std::uint16_t, 8> character{};
    std::uint16_t palette = 0;
    std::uint8_t clear_rows = 0;  // bit r: row r is all transparent
    std::array<std::uint8_t, 64> pixels{};
  };
  std::array<Tile, kEntries> tiles{};
  std::uint64_t block = 0;  // counts the blocks drawn
};

// The video unit: 256 KiB of VRAM, the register file of the VIP window, a frame clock of
// eight 50,000-cycle phases that sequences the display and the game frames, and a drawing
// clock that renders one block of eight rows every 3,571 cycles into the frame-buffer pair
// that is not on display.
class Vip {
 public:
  static constexpr std::uint32_t kVramSize = 0x40000;

  // Timing, in CPU cycles.
  static constexpr std::uint32_t kPhaseCycles = 50'000;
  static constexpr std::uint32_t kPhases = 8;
  static constexpr std::uint32_t kBlockCycles = 3'571;
  static constexpr std::uint32_t kSboutCycles = 1'120;
  static constexpr std::uint32_t kBlocks = 28;

  // Interrupt bits, in the positions INTPND, INTENB and INTCLR use.
  static constexpr std::uint16_t kLfbend = 1 << 1;
  static constexpr std::uint16_t kRfbend = 1 << 2;
  static constexpr std::uint16_t kGamestart = 1 << 3;
  static constexpr std::uint16_t kFramestart = 1 << 4;
  static constexpr std::uint16_t kSbhit = 1 << 13;
  static constexpr std::uint16_t kXpend = 1 << 14;
  static constexpr std::uint16_t kInterruptMask =
      kLfbend | kRfbend | kGamestart | kFramestart | kSbhit | kXpend;

  // Register offsets in the VIP window.
  static constexpr std::uint32_t kIntpnd = 0x5F800;
  static constexpr std::uint32_t kIntenb = 0x5F802;
  static constexpr std::uint32_t kIntclr = 0x5F804;
  static constexpr std::uint32_t kDpstts = 0x5F820;
  static constexpr std::uint32_t kDpctrl = 0x5F822;
  static constexpr std::uint32_t kBrta = 0x5F824;
  static constexpr std::uint32_t kBrtb = 0x5F826;
  static constexpr std::uint32_t kBrtc = 0x5F828;
  static constexpr std::uint32_t kRest = 0x5F82A;
  static constexpr std::uint32_t kFrmcyc = 0x5F82E;
  static constexpr std::uint32_t kXpstts = 0x5F840;
  static constexpr std::uint32_t kXpctrl = 0x5F842;
  static constexpr std::uint32_t kSpt0 = 0x5F848;   // SPT1-SPT3 follow every 2 bytes
  static constexpr std::uint32_t kGplt0 = 0x5F860;  // GPLT1-GPLT3 follow every 2 bytes
  static constexpr std::uint32_t kJplt0 = 0x5F868;  // JPLT1-JPLT3 follow every 2 bytes
  static constexpr std::uint32_t kBkcol = 0x5F870;

  // VRAM layout.
  static constexpr std::uint32_t kFrameBufferSize = 0x6000;
  static constexpr std::uint32_t kWorldAttributes = 0x3D800;
  static constexpr std::uint32_t kObjectAttributes = 0x3E000;
  static constexpr std::uint32_t kBackgroundMaps = 0x20000;

  enum class DisplayState : std::uint8_t { Idle, Left, Right };

  Vip();

  // VRAM by VRAM offset; the memory map keeps offsets below kVramSize and even for halfwords.
  std::uint8_t read_vram_byte(std::uint32_t offset) const { return vram_[offset]; }
  void write_vram_byte(std::uint32_t offset, std::uint8_t value) {
    if (vram_[offset] == value) return;
    vram_[offset] = value;
    written_pages_ |= std::uint64_t{1} << (offset >> kPageShift);
    // Offsets below 0x20000 whose offset in their 32 KiB lies in a frame buffer; JY of an
    // object (bytes 4 and 5 of its attributes, from 0x3E000 on).
    if ((offset & 0x27FFF) < kFrameBufferSize) {
      note_frame_buffer_change(offset);
    } else if ((offset & 0x3E006) == kObjectAttributes + 4) [[unlikely]] {
      const std::uint32_t index = (offset - kObjectAttributes) / 8;
      moved_objects_[index / 64] |= std::uint64_t{1} << index % 64;
    }
  }
  std::uint16_t read_vram_halfword(std::uint32_t offset) const {
    return static_cast<std::uint16_t>(vram_[offset] | (vram_[offset + 1] << 8));
  }
  void write_vram_halfword(std::uint32_t offset, std::uint16_t value) {
    write_vram_byte(offset, static_cast<std::uint8_t>(value));
    write_vram_byte(offset + 1, static_cast<std::uint8_t>(value >> 8));
  }

  // Halfword register access at a VIP window offset with bit 0 clear (0x40000-0x77FFE).
  // Offsets that hold no register read as 0 and ignore writes.
  std::uint16_t read_register(std::uint32_t offset) const;
  void write_register(std::uint32_t offset, std::uint16_t value);

  // Runs the frame clock and then the drawing clock for one cycle. Returns true when an
  // event with its enable bit set was raised in it.
  bool cycle(Sink<VideoFrame>& video_sink);

  // The same as `cycles` calls of cycle(), returning whether any of them raised an enabled
  // event, but jumping over the cycles in which no counter expires.
  bool advance(std::uint32_t cycles, Sink<VideoFrame>& video_sink);

  // Cycles until the next cycle in which a counter expires (a phase change, a block to draw,
  // the end of SBOUT); in the cycles before it the clocks only count.
  std::uint32_t cycles_to_event() const {
    std::uint32_t cycles = kPhaseCycles - frame_counter_;
    if (drawing_) {
      cycles = std::min(cycles, kBlockCycles - drawing_counter_);
      if (sbout_) cycles = std::min(cycles, kSboutCycles - sbout_counter_);
    }
    return cycles;
  }
  // Cycles until the next event that a program which neither reads nor writes the VIP can
  // notice: one that may raise an enabled interrupt (a block with SBHIT or XPEND enabled,
  // the phases of LFBEND and RFBEND while they are enabled), a frame start (which may start
  // drawing) and the phase that emits a frame. The events before it change only what the
  // VIP's registers and VRAM show.
  std::uint32_t cycles_to_noticeable_event() const;
  // advance() for fewer cycles than cycles_to_event(): the counters just count.
  void advance_quietly(std::uint32_t cycles) {
    frame_counter_ += cycles;
    if (drawing_) {
      drawing_counter_ += cycles;
      if (sbout_) sbout_counter_ += cycles;
    }
  }

  // Clears block `block` (rows 8·block to 8·block + 7, block below 28) of the drawing-target
  // pair and draws the world list over it.
  void draw_block(std::uint32_t block);

  // Turns the displayed pair into a pair of eye images and hands them to the sink; black
  // images unless both the display and its sync are enabled. The image of each frame buffer
  // is kept, and only its eight-row bands changed since are made again.
  void emit_frame(Sink<VideoFrame>& video_sink);
  // Gives back a frame this unit emitted, its pixels and band names unchanged, once its
  // consumer is done with it: the next frame is made in its images, copying only the bands
  // that changed in between, instead of in new ones.
  void reuse_frame(VideoFrame&& frame);

  // Video frames handed to a sink so far.
  std::uint64_t frames_emitted() const { return frames_emitted_; }
  // Pixels of affine worlds drawn so far, the transparent ones included: the columns on
  // screen of every affine row drawn for an eye.
  std::uint64_t affine_pixels_drawn() const { return affine_pixels_drawn_; }

  // Clock state, for tests and tools.
  std::uint32_t phase() const { return phase_; }
  std::uint32_t drawing_target() const { return drawing_target_; }
  DisplayState display_state() const { return display_state_; }
  bool drawing() const { return drawing_; }

  // The unit's whole state, for snapshots (defined in machine_state.cpp). load_state reads
  // and checks everything before it changes anything. Writing over an earlier state, save_state
  // passes over the parts of VRAM that have not changed since that state was written (and
  // marks the state and the unit so that the next writing over it can tell).
  void save_state(StateWriter& out);
  void load_state(StateReader& in);

 private:
  void raise(std::uint16_t event);
  void frame_clock_phase(Sink<VideoFrame>& video_sink);
  void drawing_clock_block();
  void write_dpctrl(std::uint16_t value);
  void write_xpctrl(std::uint16_t value);
  std::uint16_t dpstts() const;
  std::uint16_t xpstts() const;
  void refresh_palette_pixels();
  // Notes a change of the VRAM byte at `offset` in a frame buffer.
  void note_frame_buffer_change(std::uint32_t offset) {
    // Bytes 2b and 2b + 1 of a column hold rows 8b to 8b + 7; bits 28-31 (bytes 56-63, which
    // are never shown) are never looked at.
    frame_buffer_changes_[offset >> 15] |= 1u << ((offset & 63) >> 1);
  }

  // Moves the objects whose JY changed, of those in the words of the object sets that hold
  // objects first to last, to the object sets of the blocks their rows now reach.
  void sort_moved_objects(std::uint32_t first, std::uint32_t last);
  // Makes the object sets from the object attributes as they stand.
  void sort_objects_into_blocks();

  // For each block, the objects whose rows reach into it (object i in bit i % 64 of word
  // i / 64), so that a block looks only at its own objects rather than at every one of each
  // object group. The objects whose JY was written since they were sorted are noted, and
  // sorted again when a block is about to draw them. Made from VRAM, not saved.
  using ObjectSet = std::array<std::uint64_t, 16>;
  std::array<ObjectSet, kBlocks> block_objects_{};
  ObjectSet moved_objects_{};
  // The JY each object is sorted by.
  std::array<std::int16_t, 1024> sorted_jy_{};

  // For each palette (GPLT0-3, then JPLT0-3) and each frame-buffer byte of four pixels, the
  // pixels' colour indices in the low four bytes and 0xFF for every opaque pixel in the high
  // four, the leftmost pixel in the lowest byte of each half. Rebuilt when a palette changes.
  using PalettePixels = std::array<std::uint64_t, 256>;
  std::array<PalettePixels, 8> palette_pixels_{};
  AffineTileCache affine_tiles_{};
  std::array<std::uint16_t, 8> palette_pixels_for_{0x100, 0x100, 0x100, 0x100,
                                                   0x100, 0x100, 0x100, 0x100};

  std::array<std::uint8_t, kVramSize> vram_{};

  // The scan-out's images of the four frame buffers (left of pair 0, left of pair 1, right of
  // pair 0, right of pair 1: VRAM offset / 0x8000), empty until first made, with the
  // intensities they were made with; and for each buffer the eight-row bands that changed
  // since (bit b: rows 8b to 8b + 7). Not part of the state: a new unit makes them again.
  // Each band has a name (see VideoFrame) once made.
  struct ScannedImage {
    EyeImage image;
    std::array<std::uint8_t, 4> levels{};
    BandNames names{};
  };
  std::array<ScannedImage, 4> scanned_{};
  // The frame given back to make the next one in (empty images: none).
  VideoFrame spare_;
  std::array<std::uint32_t, 4> frame_buffer_changes_{};
  // The bands that the scan-out took from frame_buffer_changes_ since save_state last marked
  // a state: with those, the bands changed since then. The mark is unique to that writing; 0
  // for none (a new or loaded unit).
  std::array<std::uint32_t, 4> unsaved_frame_buffer_changes_{};
  std::uint64_t vram_mark_ = 0;
  // The 4 KiB pages of VRAM (bit p: offsets 4096p to 4096p + 4095) that writes changed since
  // that mark; the drawing, which writes only the frame buffers, is in the bands instead.
  static constexpr std::uint32_t kPageShift = 12;
  static_assert(kVramSize >> kPageShift == 64);
  std::uint64_t written_pages_ = 0;

  std::uint16_t pending_ = 0;
  std::uint16_t enabled_ = 0;
  // Set by raise() when an enabled event happens; cycle() and advance() collect and reset it.
  bool interrupt_raised_ = false;

  bool disp_ = false;
  bool synce_ = false;
  bool xpen_ = false;
  std::uint32_t sbcmp_ = 0;
  std::uint32_t sbcount_ = 0;
  bool sbout_ = false;
  std::uint32_t sbout_counter_ = 0;
  std::uint32_t frmcyc_ = 0;
  std::uint32_t game_frame_counter_ = 0;

  std::uint8_t brta_ = 0;
  std::uint8_t brtb_ = 0;
  std::uint8_t brtc_ = 0;
  std::array<std::uint8_t, 4> gplt_{};
  std::array<std::uint8_t, 4> jplt_{};
  std::uint8_t bkcol_ = 0;
  std::uint8_t latched_bkcol_ = 0;
  std::array<std::uint16_t, 4> spt_{};

  std::uint32_t frame_counter_ = 0;
  std::uint32_t phase_ = 0;
  DisplayState display_state_ = DisplayState::Idle;
  bool drawing_ = false;
  std::uint32_t drawing_target_ = 0;
  std::uint32_t drawing_counter_ = 0;
  std::uint64_t frames_emitted_ = 0;
  std::uint64_t affine_pixels_drawn_ = 0;
};

}  // namespace korvane
