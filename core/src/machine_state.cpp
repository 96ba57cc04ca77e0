// Each part of the machine writes and reads its own fields for snapshots. Every load reads
// its whole section and checks each value that the part relies on (an index, a counter below
// its period) before it changes anything, so that a bad snapshot leaves the part as it was.
// What only the fast paths derive (the devices' horizons, the loop checker's memory, the
// palette tables, the VSU's caught-up clock) is not stored: it is recomputed, and the fast
// paths end exactly where single steps end, so nothing downstream can tell.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "korvane/interconnect.h"
#include "korvane/rom.h"
#include "korvane/snapshot.h"
#include "korvane/sram.h"
#include "korvane/timer.h"
#include "korvane/v810.h"
#include "korvane/vip.h"
#include "korvane/vsu.h"

namespace korvane {

namespace {

void save_psw(StateWriter& out, const Psw& psw) {
  for (const bool flag : {psw.z, psw.s, psw.ov, psw.cy, psw.fpr, psw.fud, psw.fov, psw.fzd, psw.fiv,
                          psw.fro, psw.id, psw.ae, psw.ep, psw.np}) {
    out.boolean(flag);
  }
  out.u32(psw.i);
}

Psw load_psw(StateReader& in) {
  Psw psw;
  for (bool* flag : {&psw.z, &psw.s, &psw.ov, &psw.cy, &psw.fpr, &psw.fud, &psw.fov, &psw.fzd,
                     &psw.fiv, &psw.fro, &psw.id, &psw.ae, &psw.ep, &psw.np}) {
    *flag = in.boolean();
  }
  // An accepted level-15 interrupt leaves I at 16.
  psw.i = in.below(in.u32(), 17);
  return psw;
}

}  // namespace

void V810::save_state(StateWriter& out) const {
  const std::size_t section = out.begin_section("CPU ");
  // The registers and the cache, the bulk of the section, are laid out here and written in
  // one piece each: when rewind writes them over the previous frame's, one comparison each.
  std::array<std::uint8_t, sizeof regs_> regs;
  for (std::size_t i = 0; i < regs_.size(); ++i)
    StateWriter::store<4>(regs.data() + 4 * i, regs_[i]);
  out.array(regs);
  out.u32(pc_);
  save_psw(out, psw_);
  out.u32(eipc_);
  out.u32(eipsw_);
  out.u32(fepc_);
  out.u32(fepsw_);
  out.u16(ecr_);
  out.boolean(halted_);
  out.boolean(cache_enable_);
  std::array<std::uint8_t, kCacheEntries * 10> cache;
  for (std::size_t i = 0; i < kCacheEntries; ++i) {
    std::uint8_t* to = cache.data() + 10 * i;
    StateWriter::store<4>(to, cache_[i].tag);
    StateWriter::store<4>(to + 4, cache_[i].base_addr);
    to[8] = cache_[i].sb1_valid ? 1 : 0;
    to[9] = cache_[i].sb2_valid ? 1 : 0;
  }
  out.array(cache);
  out.u64(cache_hits_);
  out.u64(cache_misses_);
  out.end_section(section);
}

void V810::load_state(StateReader& from) {
  StateReader in = from.section("CPU ");
  V810 loaded;
  for (std::uint32_t& value : loaded.regs_) value = in.u32();
  loaded.regs_[0] = in.below(loaded.regs_[0], 1);
  loaded.pc_ = in.u32();
  loaded.psw_ = load_psw(in);
  loaded.eipc_ = in.u32();
  loaded.eipsw_ = in.u32();
  loaded.fepc_ = in.u32();
  loaded.fepsw_ = in.u32();
  loaded.ecr_ = in.u16();
  loaded.halted_ = in.boolean();
  loaded.cache_enable_ = in.boolean();
  for (CacheEntry& entry : loaded.cache_) {
    entry.tag = in.u32();
    entry.base_addr = in.u32();
    entry.sb1_valid = in.boolean();
    entry.sb2_valid = in.boolean();
  }
  loaded.cache_hits_ = in.u64();
  loaded.cache_misses_ = in.u64();
  in.finish();
  for (std::uint32_t index = 0; index < kCacheEntries; ++index) {
    loaded.update_valid_subblock_tags(index);
  }
  loaded.watchpoints_ = std::move(watchpoints_);
  *this = std::move(loaded);
}

void Vip::save_state(StateWriter& out) {
  const std::size_t section = out.begin_section("VIP ");
  // A page of VRAM that no write has changed since the state being written over was marked,
  // and in a frame buffer one whose bands have not changed either, needs no comparing.
  StateChanges* changes = out.changes();
  const bool marked = changes != nullptr && vram_mark_ != 0 && changes->vram_mark == vram_mark_ &&
                      changes->vram_at == section;
  constexpr std::uint32_t kSegment = 0x8000;
  constexpr std::uint32_t kPage = 1u << kPageShift;
  static_assert(kSegment % kPage == 0 && kFrameBufferSize % kPage == 0);
  for (std::uint32_t offset = 0; offset < kVramSize; offset += kPage) {
    const std::uint32_t buffer = offset / kSegment;
    const bool in_frame_buffer = buffer < 4 && offset % kSegment < kFrameBufferSize;
    const bool unchanged = marked && (written_pages_ >> (offset >> kPageShift) & 1) == 0 &&
                           (!in_frame_buffer || (frame_buffer_changes_[buffer] |
                                                 unsaved_frame_buffer_changes_[buffer]) == 0);
    if (unchanged) {
      out.unchanged(kPage);
    } else {
      out.bytes(vram_.data() + offset, kPage);
    }
  }
  if (changes != nullptr) {
    static std::atomic<std::uint64_t> marks{0};
    vram_mark_ = ++marks;
    unsaved_frame_buffer_changes_ = {};
    written_pages_ = 0;
    changes->vram_mark = vram_mark_;
    changes->vram_at = section;
  }
  out.u16(pending_);
  out.u16(enabled_);
  out.boolean(interrupt_raised_);
  out.boolean(disp_);
  out.boolean(synce_);
  out.boolean(xpen_);
  out.u32(sbcmp_);
  out.u32(sbcount_);
  out.boolean(sbout_);
  out.u32(sbout_counter_);
  out.u32(frmcyc_);
  out.u32(game_frame_counter_);
  out.u8(brta_);
  out.u8(brtb_);
  out.u8(brtc_);
  out.array(gplt_);
  out.array(jplt_);
  out.u8(bkcol_);
  out.u8(latched_bkcol_);
  for (const std::uint16_t value : spt_) out.u16(value);
  out.u32(frame_counter_);
  out.u32(phase_);
  out.u8(static_cast<std::uint8_t>(display_state_));
  out.boolean(drawing_);
  out.u32(drawing_target_);
  out.u32(drawing_counter_);
  out.u64(frames_emitted_);
  out.end_section(section);
}

void Vip::load_state(StateReader& from) {
  StateReader in = from.section("VIP ");
  // A fresh unit, so that the palette tables are built anew before the next block.
  auto loaded = std::make_unique<Vip>();
  Vip& vip = *loaded;
  in.array(vip.vram_);
  vip.pending_ = in.u16();
  vip.enabled_ = in.u16();
  vip.interrupt_raised_ = in.boolean();
  vip.disp_ = in.boolean();
  vip.synce_ = in.boolean();
  vip.xpen_ = in.boolean();
  vip.sbcmp_ = in.below(in.u32(), 32);
  vip.sbcount_ = in.below(in.u32(), kBlocks + 1);
  vip.sbout_ = in.boolean();
  // SBOUT ends when the count reaches its length, which it keeps until the next SBHIT.
  vip.sbout_counter_ = in.below(in.u32(), kSboutCycles + 1);
  vip.frmcyc_ = in.below(in.u32(), 0x10000);
  vip.game_frame_counter_ = in.below(in.u32(), 0x10001);
  vip.brta_ = in.u8();
  vip.brtb_ = in.u8();
  vip.brtc_ = in.u8();
  in.array(vip.gplt_);
  in.array(vip.jplt_);
  vip.bkcol_ = in.below(in.u8(), 4);
  vip.latched_bkcol_ = in.below(in.u8(), 4);
  for (std::uint16_t& value : vip.spt_) value = in.below(in.u16(), 0x400);
  vip.frame_counter_ = in.below(in.u32(), kPhaseCycles);
  vip.phase_ = in.below(in.u32(), kPhases);
  vip.display_state_ = static_cast<DisplayState>(in.below(in.u8(), 3));
  vip.drawing_ = in.boolean();
  vip.drawing_target_ = in.below(in.u32(), 2);
  vip.drawing_counter_ = in.below(in.u32(), kBlockCycles);
  vip.frames_emitted_ = in.u64();
  in.finish();
  vip.sort_objects_into_blocks();
  *this = vip;
}

void Vsu::save_state(StateWriter& out) const {
  // The frequency and noise clocks as of now: a caught-up copy.
  Vsu vsu = *this;
  vsu.catch_up();
  // A silent unit's sample clock as per-sample stepping has it, frames due or not.
  if (!vsu.any_channel_enabled()) vsu.end_silence();
  const std::size_t section = out.begin_section("VSU ");
  out.array(vsu.waveform_ram_);
  for (const std::int8_t value : vsu.modulation_ram_) out.u8(static_cast<std::uint8_t>(value));
  for (const Channel& channel : vsu.channels_) {
    out.boolean(channel.enabled);
    out.boolean(channel.auto_stop);
    out.u8(channel.interval);
    out.u32(channel.interval_counter);
    out.u8(channel.left_volume);
    out.u8(channel.right_volume);
    out.u16(channel.frequency);
    out.u8(channel.envelope_initial);
    out.boolean(channel.envelope_grows);
    out.u8(channel.envelope_step_interval);
    out.boolean(channel.envelope_repeat);
    out.boolean(channel.envelope_enabled);
    out.u8(channel.envelope_level);
    out.u32(channel.envelope_counter);
    out.u8(channel.waveform_table);
    out.u32(channel.frequency_counter);
    out.u8(channel.waveform_position);
  }
  const SweepModulation& sweep = vsu.sweep_;
  out.u32(sweep.current_frequency);
  out.u32(sweep.next_frequency);
  out.boolean(sweep.enabled);
  out.boolean(sweep.modulation_repeat);
  out.boolean(sweep.modulation);
  out.boolean(sweep.slow_clock);
  out.u8(sweep.interval);
  out.boolean(sweep.up);
  out.u8(sweep.shift);
  out.u32(sweep.counter);
  out.u8(sweep.modulation_position);
  out.u8(vsu.noise_.tap_select);
  out.u16(vsu.noise_.shift_register);
  out.u8(vsu.noise_.output);
  const Clocks& clocks = vsu.clocks_;
  for (const std::uint32_t value : {clocks.interval, clocks.envelope, clocks.frequency,
                                    clocks.sweep, clocks.noise, clocks.sample}) {
    out.u32(value);
  }
  out.end_section(section);
}

void Vsu::load_state(StateReader& from) {
  StateReader in = from.section("VSU ");
  Vsu vsu;
  in.array(vsu.waveform_ram_);
  for (const std::uint8_t value : vsu.waveform_ram_) in.below(value, 64);
  for (std::int8_t& value : vsu.modulation_ram_) value = static_cast<std::int8_t>(in.u8());
  for (Channel& channel : vsu.channels_) {
    channel.enabled = in.boolean();
    channel.auto_stop = in.boolean();
    channel.interval = in.below(in.u8(), 32);
    channel.interval_counter = in.u32();
    channel.left_volume = in.below(in.u8(), 16);
    channel.right_volume = in.below(in.u8(), 16);
    channel.frequency = in.below(in.u16(), 0x800);
    channel.envelope_initial = in.below(in.u8(), 16);
    channel.envelope_grows = in.boolean();
    channel.envelope_step_interval = in.below(in.u8(), 8);
    channel.envelope_repeat = in.boolean();
    channel.envelope_enabled = in.boolean();
    channel.envelope_level = in.below(in.u8(), 16);
    channel.envelope_counter = in.u32();
    channel.waveform_table = in.below(in.u8(), 8);
    channel.frequency_counter = in.u32();
    channel.waveform_position = in.below(in.u8(), 32);
  }
  SweepModulation& sweep = vsu.sweep_;
  sweep.current_frequency = in.below(in.u32(), 0x1000);
  sweep.next_frequency = in.below(in.u32(), 0x1000);
  sweep.enabled = in.boolean();
  sweep.modulation_repeat = in.boolean();
  sweep.modulation = in.boolean();
  sweep.slow_clock = in.boolean();
  sweep.interval = in.below(in.u8(), 8);
  sweep.up = in.boolean();
  sweep.shift = in.below(in.u8(), 8);
  sweep.counter = in.u32();
  sweep.modulation_position = in.below(in.u8(), kModulationRamSize);
  vsu.noise_.tap_select = in.below(in.u8(), 8);
  vsu.noise_.shift_register = in.below(in.u16(), 0x8000);
  vsu.noise_.output = in.u8();
  Clocks& clocks = vsu.clocks_;
  clocks.interval = in.below(in.u32(), kIntervalPeriod);
  clocks.envelope = in.below(in.u32(), kEnvelopePeriod);
  clocks.frequency = in.below(in.u32(), kFrequencyPeriod);
  // A count past the short sweep period is possible right after a switch to it.
  clocks.sweep = in.below(in.u32(), kSweepSlowPeriod);
  clocks.noise = in.below(in.u32(), kNoisePeriod);
  clocks.sample = in.below(in.u32(), kSamplePeriod);
  in.finish();
  vsu.pending_cycles_ = 0;
  vsu.schedule_next_event();
  *this = vsu;
}

void Timer::save_state(StateWriter& out) const {
  const std::size_t section = out.begin_section("TIMR");
  out.u32(tick_counter_);
  out.u16(reload_);
  out.u16(counter_);
  out.boolean(fast_interval_);
  out.boolean(interrupt_enable_);
  out.boolean(zero_status_);
  out.boolean(enabled_);
  out.boolean(interrupt_flag_);
  out.end_section(section);
}

void Timer::load_state(StateReader& from) {
  StateReader in = from.section("TIMR");
  Timer timer;
  // At most the long interval: the count may stand past the short one after a switch.
  timer.tick_counter_ = in.below(in.u32(), kSlowInterval + 1);
  timer.reload_ = in.u16();
  timer.counter_ = in.u16();
  timer.fast_interval_ = in.boolean();
  timer.interrupt_enable_ = in.boolean();
  timer.zero_status_ = in.boolean();
  timer.enabled_ = in.boolean();
  timer.interrupt_flag_ = in.boolean();
  in.finish();
  *this = timer;
}

void Sram::save_state(StateWriter& out) const {
  const std::size_t section = out.begin_section("SRAM");
  out.u32(file_length_);
  out.u32(used_size_);
  // The pages that hold anything but 0xFF, each its number and its bytes.
  const std::size_t pages = out.begin_section("PAGE");
  for (std::uint32_t word = 0; word < touched_pages_.size(); ++word) {
    for (std::uint64_t bits = touched_pages_[word]; bits != 0; bits &= bits - 1) {
      const std::uint32_t page = word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
      if (page_blank(page)) continue;
      out.u16(static_cast<std::uint16_t>(page));
      // The image keeps its bytes inverted; the snapshot holds them as the game sees them.
      std::array<std::uint8_t, kPageSize> bytes;
      const std::uint8_t* stored = bytes_.get() + std::size_t{page} * kPageSize;
      for (std::uint32_t i = 0; i < kPageSize; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, stored + i, sizeof word);
        word = ~word;
        std::memcpy(bytes.data() + i, &word, sizeof word);
      }
      out.array(bytes);
    }
  }
  out.end_section(pages);
  out.end_section(section);
}

void Sram::load_state(StateReader& from) {
  StateReader in = from.section("SRAM");
  const std::uint32_t file_length = in.u32();
  const std::uint32_t used_size = in.u32();
  if (!is_valid_image_size(file_length)) StateReader::corrupt();
  if (used_size != 0 && !is_valid_image_size(used_size)) StateReader::corrupt();
  StateReader list = in.section("PAGE");
  struct Page {
    std::uint32_t number;
    const std::uint8_t* bytes;
  };
  std::vector<Page> pages;
  while (!list.at_end()) {
    const std::uint32_t number = list.below(list.u16(), kPages);
    if (!pages.empty() && number <= pages.back().number) StateReader::corrupt();
    pages.push_back({number, list.take(kPageSize).data()});
  }
  in.finish();

  // Only the pages that may differ from the snapshot's need writing.
  std::array<std::uint64_t, kPages / 64> loaded{};
  for (const Page& page : pages) loaded[page.number / 64] |= std::uint64_t{1} << page.number % 64;
  for (std::uint32_t page = 0; page < kPages; ++page) {
    if (page_touched(page) && (loaded[page / 64] >> page % 64 & 1) == 0) {
      std::fill_n(bytes_.get() + std::size_t{page} * kPageSize, kPageSize, 0);  // blank
    }
  }
  for (const Page& page : pages) {
    std::uint8_t* stored = bytes_.get() + std::size_t{page.number} * kPageSize;
    for (std::uint32_t i = 0; i < kPageSize; ++i) stored[i] = page.bytes[i] ^ 0xFF;
  }
  touched_pages_ = loaded;
  file_length_ = file_length;
  used_size_ = used_size;
  changed_ = true;
}

void Interconnect::save_state(StateWriter& out) {
  take_devices_out();
  const std::size_t section = out.begin_section("BUS ");
  out.array(work_ram_);
  out.u8(link_transmit_data_);
  out.u8(link_receive_data_);
  out.boolean(link_transfer_in_progress_);
  for (bool GamePad::*button : kGamePadButtons) out.boolean(game_pad_.*button);
  vip_.save_state(out);
  vsu_.save_state(out);
  timer_.save_state(out);
  sram_.save_state(out);
  out.end_section(section);
}

void Interconnect::load_state(StateReader& from) {
  StateReader in = from.section("BUS ");
  auto work_ram = std::make_unique<std::array<std::uint8_t, kWorkRamSize>>();
  in.array(*work_ram);
  const std::uint8_t transmit = in.u8();
  const std::uint8_t receive = in.u8();
  const bool in_progress = in.boolean();
  GamePad pad;
  for (bool GamePad::*button : kGamePadButtons) pad.*button = in.boolean();
  auto vip = std::make_unique<Vip>();
  vip->load_state(in);
  Vsu vsu;
  vsu.load_state(in);
  Timer timer;
  timer.load_state(in);
  // The SRAM comes last: once it has taken its part nothing else can fail.
  StateReader rest = in;
  rest.section("SRAM");
  rest.finish();
  sram_.load_state(in);

  work_ram_ = *work_ram;
  link_transmit_data_ = transmit;
  link_receive_data_ = receive;
  link_transfer_in_progress_ = in_progress;
  game_pad_ = pad;
  vip_ = *vip;
  vsu_ = vsu;
  timer_ = timer;
  // The loaded devices are exact: no lag, and the next step looks at their next event.
  clock_.take_lag();
  clock_.look_again();
  clock_.count_visible_update();
}

}  // namespace korvane
