#pragma once

#include "korvane/interconnect.h"
#include "korvane/sinks.h"
#include "korvane/v810.h"

namespace korvane {

// The whole console. `step` is the only operation that moves emulated time.
class VirtualBoy {
 public:
  VirtualBoy(Rom rom, Sram sram);

  // One instruction (or one idle cycle while halted), then every device over its cycles,
  // then at most one interrupt request: the VIP's over the timer's.
  StepResult step(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);

  Interconnect interconnect;
  V810 cpu;
};

}  // namespace korvane
