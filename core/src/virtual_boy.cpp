#include "korvane/virtual_boy.h"

#include <utility>

namespace korvane {

namespace {
constexpr std::uint16_t kVipInterruptCode = 0xFE40;
constexpr std::uint16_t kTimerInterruptCode = 0xFE10;
}  // namespace

VirtualBoy::VirtualBoy(Rom rom, Sram sram) : interconnect(std::move(rom), std::move(sram)) {}

StepResult VirtualBoy::step(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  const StepResult result = cpu.step(interconnect);

  Timer& timer = interconnect.timer();
  timer.advance(result.cycles);
  const bool timer_pending = timer.interrupt_flag();

  const bool vip_pending = interconnect.vip().advance(result.cycles, video_sink);
  interconnect.vsu().advance(result.cycles, audio_sink);

  if (vip_pending) {
    cpu.request_interrupt(kVipInterruptCode);
  } else if (timer_pending) {
    cpu.request_interrupt(kTimerInterruptCode);
  }
  return result;
}

}  // namespace korvane
