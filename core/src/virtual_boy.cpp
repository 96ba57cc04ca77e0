#include "korvane/virtual_boy.h"

#include <utility>

#include "v810_execute.h"

namespace korvane {

namespace {

constexpr std::uint16_t kVipInterruptCode = 0xFE40;
constexpr std::uint16_t kTimerInterruptCode = 0xFE10;

// One machine step, inlined into both step() and run().
[[gnu::always_inline]] inline StepResult machine_step(V810& cpu, Interconnect& interconnect,
                                                      Sink<VideoFrame>& video_sink,
                                                      Sink<AudioFrame>& audio_sink) {
  const StepResult result = cpu.step_on(interconnect);
  const Interconnect::DeviceInterrupts interrupts =
      interconnect.advance_devices(result.cycles, video_sink, audio_sink);
  if (interrupts.vip) {
    cpu.request_interrupt(kVipInterruptCode);
  } else if (interrupts.timer) {
    cpu.request_interrupt(kTimerInterruptCode);
  }
  return result;
}

}  // namespace

VirtualBoy::VirtualBoy(Rom rom, Sram sram) : interconnect(std::move(rom), std::move(sram)) {}

StepResult VirtualBoy::step(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  return machine_step(cpu, interconnect, video_sink, audio_sink);
}

RunResult VirtualBoy::run(const RunLimits& limits, Sink<VideoFrame>& video_sink,
                          Sink<AudioFrame>& audio_sink) {
  const std::set<std::uint32_t>* breakpoints =
      limits.breakpoints != nullptr && !limits.breakpoints->empty() ? limits.breakpoints : nullptr;
  const Vip& vip = interconnect.vip();
  RunResult result;
  while (true) {
    const std::uint64_t frames_before = vip.frames_emitted();
    const StepResult step = machine_step(cpu, interconnect, video_sink, audio_sink);
    result.cycles += step.cycles;
    if (step.watchpoint_hit) {
      result.watchpoint_hit = true;
      break;
    }
    if (breakpoints != nullptr && breakpoints->contains(cpu.pc())) {
      result.breakpoint_hit = true;
      break;
    }
    if (result.cycles >= limits.cycles) break;
    if (limits.stop_after_frame && vip.frames_emitted() != frames_before) break;
  }
  return result;
}

}  // namespace korvane
