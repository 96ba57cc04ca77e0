// libFuzzer entry point of the command target; the target itself is command_target.h.

#include "command_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::fuzz::command_target(data, size);
  return 0;
}
