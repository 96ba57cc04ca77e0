// libFuzzer entry point of the image target; the target itself is image_target.h.

#include "image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::fuzz::image_target(data, size);
  return 0;
}
