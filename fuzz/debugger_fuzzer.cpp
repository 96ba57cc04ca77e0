// libFuzzer entry point of the debugger target; the target itself is debugger_target.h.

#include "debugger_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::fuzz::debugger_target(data, size);
  return 0;
}
