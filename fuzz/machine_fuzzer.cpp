// libFuzzer entry point of the machine target; the target itself is machine_target.h.

#include "machine_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::fuzz::machine_target(data, size);
  return 0;
}
