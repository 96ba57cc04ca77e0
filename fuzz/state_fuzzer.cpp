// libFuzzer entry point of the state target; the target itself is state_target.h.

#include "state_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::fuzz::state_target(data, size);
  return 0;
}
